namespace agent {
// The product version the agent reports (User-Agent, install state).
extern const char kAgentVersion[] = "2.20.8.0";
} // namespace agent
