/*
 * Checks PlatformOSX::isOnBattery against power-supply folders built under the temporary root, one
 * folder per case. Each supply is a subfolder holding a type file and, when set, status, online
 * and scope files, each ending in a newline. For each case the context's powerSupplyRoot is
 * pointed at that case's folder and a fresh PlatformOSX is asked.
 */
#include "sys/PowerSupply.h"
#include "PlatformTestSupport.h"
#include "tandem/PlatformOSX.h"

using namespace platformtest;

namespace {

// One supply entry; a null member means its file is not written.
struct Supply {
    const char* name;
    const char* type;
    const char* status; // batteries
    const char* online; // adapters
    const char* scope;
};

struct PowerCase {
    const char* what;
    std::vector<Supply> supplies;
    bool onBattery;
};

class PowerSupplyTest : public TempHomeTest {
protected:
    // Restores the changed context before the temporary home is removed.
    void TearDown() override {
        m_platformScope.reset();
        TempHomeTest::TearDown();
    }
    testsupport::PlatformScope m_platformScope;
};

// In these cases only a discharging battery with no adapter reporting online 1 gives true;
// charging, full, or an online adapter gives false, and no supplies at all means mains.
TEST_F(PowerSupplyTest, BatteryStateFromThePowerSupplyClass) {
    const PowerCase cases[] = {
        {"no supplies: a desktop on mains", {}, false},
        {"discharging battery, adapter away",
         {{"BAT0", "Battery", "Discharging", nullptr, nullptr},
          {"AC", "Mains", nullptr, "0", nullptr}},
         true},
        {"discharging battery without any adapter",
         {{"BAT0", "Battery", "Discharging", nullptr, nullptr}},
         true},
        {"charging battery on the adapter",
         {{"BAT0", "Battery", "Charging", nullptr, nullptr},
          {"AC", "Mains", nullptr, "1", nullptr}},
         false},
        {"full battery", {{"BAT0", "Battery", "Full", nullptr, nullptr}}, false},
        {"adapter online while the battery reports discharging",
         {{"BAT0", "Battery", "Discharging", nullptr, nullptr},
          {"ADP1", "USB_PD", nullptr, "1", nullptr}},
         false},
        {"a mouse battery does not power the computer",
         {{"hidpp_battery_0", "Battery", "Discharging", nullptr, "Device"},
          {"AC", "Mains", nullptr, "1", nullptr}},
         false},
    };
    int index = 0;
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder (power0, power1 and so on), so entries from earlier cases
        // never mix in.
        std::string folder = root() + "/power" + std::to_string(index++);
        fs::create_directories(folder);
        for (const Supply& s : c.supplies) {
            std::string entry = folder + "/" + s.name;
            writeFile(entry + "/type", std::string(s.type) + "\n");
            if (s.status)
                writeFile(entry + "/status", std::string(s.status) + "\n");
            if (s.online)
                writeFile(entry + "/online", std::string(s.online) + "\n");
            if (s.scope)
                writeFile(entry + "/scope", std::string(s.scope) + "\n");
        }
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.powerSupplyRoot = folder; });
        // A new object per case, built after the context change, so it sees only this case's
        // folder.
        PlatformOSX platform;
        EXPECT_EQ(platform.isOnBattery(), c.onBattery);
    }
}

} // namespace
