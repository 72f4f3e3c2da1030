// Entry point of the agent; replaced by the application loop hand-off.
int main() { return 0; }
