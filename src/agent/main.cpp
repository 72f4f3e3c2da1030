#include "agent/AppDelegate.h"
#include "sys/Application.h"

// The agent's entry point: hands the process over to the application loop,
// which runs the delegate's start-up on this (the main) thread.
int main(int argc, char** argv) {
    static AppDelegate delegate;
    return sys::applicationMain(argc, argv, delegate);
}
