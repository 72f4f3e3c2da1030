// Linked with the whole of one layer's library.
int main() {
    return 0;
}
