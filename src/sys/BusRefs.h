#pragma once

// Owners of the sd-bus objects the platform layer's D-Bus clients hold: each
// drops its reference when it goes out of scope, whatever path a call takes.

#include <systemd/sd-bus.h>

namespace sys {

// A connection: flushed, closed and released.
struct BusRef {
    sd_bus* bus = nullptr;
    ~BusRef() { sd_bus_flush_close_unref(bus); }
};

struct MessageRef {
    sd_bus_message* message = nullptr;
    ~MessageRef() { sd_bus_message_unref(message); }
};

struct ErrorRef {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorRef() { sd_bus_error_free(&error); }
};

// A match or call slot: its callback is no longer run once released.
struct SlotRef {
    sd_bus_slot* slot = nullptr;
    ~SlotRef() { sd_bus_slot_unref(slot); }
};

} // namespace sys
