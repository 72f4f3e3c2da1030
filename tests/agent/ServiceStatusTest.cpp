// The service's status line: what the service manager shows of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ServiceStatus.h"

namespace {

using agent::ListSource;
using agent::ListState;
using agent::ServiceStatus;
using Launch = agent::DeviceLauncher::LaunchOutcome;

// Builds a time point that many seconds after the clock's epoch, so at(5) prints as "T5" through
// timeText.
ServiceStatus::Clock::time_point at(long seconds) {
    return ServiceStatus::Clock::time_point(std::chrono::seconds(seconds));
}

// Times as "T<seconds>": the layout of the line, not the time zone, is tested.
std::string timeText(ServiceStatus::Clock::time_point time) {
    // Counts whole seconds since the epoch and prefixes "T", in place of a real date format, so
    // the expected strings stay fixed.
    return "T" +
           std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

} // namespace

TEST(ServiceStatus, TellsTheListsTheChecksAndTheLastPhone) {
    std::vector<std::string> published;
    // Each change the status makes is pushed into published by this callback.
    auto status = std::make_shared<ServiceStatus>(
        [&](const std::string& text) { published.push_back(text); }, &timeText);

    status->listsRead({"120", ListSource::Bundle, false}, {"7", ListSource::Cache, false}, at(5));
    EXPECT_EQ(status->text(), "Lists: supported 120 (bundle), unsupported 7 (cache). First check "
                              "T5. No phone attached yet.");

    // The check at T10 schedules the next one an hour later, at T3610, and both times appear in
    // the line.
    status->listsChecked({"121", ListSource::Server, true}, {"7", ListSource::Cache, false}, at(10),
                         at(3610));
    EXPECT_EQ(status->text(),
              "Lists: supported 121 (server, confirmed), unsupported 7 (cache, not confirmed). "
              "Checked T10, next check T3610. No phone attached yet.");

    struct Case {
        uint32_t vendor, product;
        Launch launch;
        const char* ending;
    };
    // The same phone, 04e8:6860, is used twice, so only the wording tied to the launch outcome
    // differs between cases.
    const Case cases[] = {
        {0x18d1, 0x4ee1, Launch::Opened, "Last phone 18d1:4ee1 opened the application at T20."},
        {0x04e8, 0x6860, Launch::Failed,
         "Last phone 04e8:6860 at T20: the application failed to start."},
        {0x04e8, 0x6860, Launch::NotFound, "Last phone 04e8:6860 at T20: no application to open."},
    };
    for (const Case& c : cases) {
        status->phoneAttached(c.vendor, c.product, c.launch, at(20));
        std::string text = status->text();
        // Only the tail is compared, since the lists part of the line is unchanged by a phone.
        EXPECT_EQ(text.substr(text.size() - std::string(c.ending).size()), c.ending) << text;
    }
    // Every change was published as it stood then.
    ASSERT_EQ(published.size(), 5u);
    EXPECT_EQ(published.back(), status->text());

    // The service's reports reach the registered status, and nothing else.
    agent::reportPhoneAttached(0x18d1, 0x4ee1, Launch::Opened);
    // No status is registered yet, so the report above publishes nothing and the count stays at
    // five: one read, one check and three phones.
    EXPECT_EQ(published.size(), 5u);
    agent::registerServiceStatus(status);
    agent::reportPhoneAttached(0x18d1, 0x4ee1, Launch::Opened);
    EXPECT_EQ(published.size(), 6u);
    EXPECT_NE(published.back().find("Last phone 18d1:4ee1 opened the application"),
              std::string::npos);
    // Unregisters, so the status is not left registered for later tests.
    agent::registerServiceStatus(nullptr);
}

TEST(ServiceStatus, AListWithoutACopyIsNamedSo) {
    ServiceStatus status(nullptr, &timeText);
    // An empty supported list is shown as "none"; a list with a source but no revision is shown as
    // "?".
    status.listsRead({}, {"", ListSource::Bundle, false}, at(5));
    EXPECT_EQ(
        status.text(),
        "Lists: supported none, unsupported ? (bundle). First check T5. No phone attached yet.");
}
