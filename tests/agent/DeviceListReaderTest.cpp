// Reading the supported and unsupported list documents, revision numbers and
// the matching rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "agent/DeviceIdentification.h"
#include "agent/DeviceListReader.h"
#include "xml/XmlToVar.h"

using data::Var;

using agent::DeviceIdentification;
using devicetest::bytesOf;

namespace {

// Builds a complete list document around the given device elements, under a device-set root with
// Revision-version 3 and a devices element. Cases that need another shape write their document by
// hand.
std::string doc(const std::string& devices) {
    return "<?xml version=\"1.0\"?><device-set><Revision-version>3</Revision-version><devices>" +
           devices + "</devices></device-set>";
}

// Builds one variant whose identification holds vendor, product and type, with type "T" unless
// given. Text in extra goes after the identification inside the variant, which is how the
// brxtsupport cases add their element.
std::string variant(const std::string& vendor, const std::string& product,
                    const std::string& type = "T", const std::string& extra = "") {
    return "<variant><identification><vendorID>" + vendor + "</vendorID><productID>" + product +
           "</productID><typeID>" + type + "</typeID></identification>" + extra + "</variant>";
}

std::string device(const std::string& variants) {
    return "<device><variants>" + variants + "</variants></device>";
}

// One row of the supported-list table. missingVendorLines is how many times the reader is expected
// to print "VendorID is missing" to stdout for that document.
struct SupportedCase {
    const char* name;
    std::string document;
    std::vector<DeviceIdentification> expected;
    int missingVendorLines;
};

// The search restarts one character after each hit, so overlapping matches are counted too: "aaa"
// holds "aa" twice. Empty text gives 0.
size_t countOccurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

} // namespace

// Hex fields are read with an optional 0x or 0X prefix and leading blanks, stop at the first
// non-hex character ("12g4" gives 0x12, "zz" gives 0), and keep only the low 32 bits ("1FFFFFFFF"
// gives 0xFFFFFFFF). Across the table, each record whose vendor reads as 0 accounts for one
// printed line, so "" and "0x0" give two lines. Of the brxtsupport texts, only "Yes", "1" and
// "TRUE" give true; "on", "0" and "truex" give false.
TEST(DeviceListReader, SupportedDocumentsGiveTheirRecordsInDocumentOrder) {
    const std::vector<SupportedCase> cases = {
        {"single device, single variant, hex without prefix",
         doc(device(variant("12ab", "5678", "SM-1"))),
         {{0x12AB, 0x5678, "SM-1", false}},
         0},
        {"hex with 0x prefix and upper case",
         doc(device(variant("0x12AB", "0X00FF"))),
         {{0x12AB, 0x00FF, "T", false}},
         0},
        {"three variants in document order",
         doc(device(variant("1", "a") + variant("2", "b") + variant("3", "c"))),
         {{1, 0xA, "T", false}, {2, 0xB, "T", false}, {3, 0xC, "T", false}},
         0},
        {"two devices, device by device then variant by variant",
         doc(device(variant("1", "1")) + device(variant("2", "2") + variant("2", "3"))),
         {{1, 1, "T", false}, {2, 2, "T", false}, {2, 3, "T", false}},
         0},
        {"empty vendor is kept and reported",
         doc(device(variant("", "10") + variant("0x0", "11"))),
         {{0, 0x10, "T", false}, {0, 0x11, "T", false}},
         2},
        {"leading blanks, trailing garbage, non-hex text",
         doc(device(variant("  0x1a", "12g4") + variant("zz", "-"))),
         {{0x1A, 0x12, "T", false}, {0, 0, "T", false}},
         1},
        {"identifier wider than 32 bits keeps its low 32 bits",
         doc(device(variant("1FFFFFFFF", "100000002"))),
         {{0xFFFFFFFF, 0x00000002, "T", false}},
         0},
        {"brxtsupport forms",
         doc(device(variant("1", "1", "a", "<brxtsupport>Yes</brxtsupport>") +
                    variant("1", "2", "b", "<brxtsupport>on</brxtsupport>") +
                    variant("1", "3", "c", "<brxtsupport>1</brxtsupport>") +
                    variant("1", "4", "d", "<brxtsupport>TRUE</brxtsupport>") +
                    variant("1", "5", "e", "<brxtsupport>0</brxtsupport>") +
                    variant("1", "6", "f", "<brxtsupport>truex</brxtsupport>"))),
         {{1, 1, "a", true},
          {1, 2, "b", false},
          {1, 3, "c", true},
          {1, 4, "d", true},
          {1, 5, "e", false},
          {1, 6, "f", false}},
         0},
        {"variant without identification is a record of zeros",
         doc(device("<variant><brxtsupport>yes</brxtsupport></variant>")),
         {{0, 0, "", true}},
         1},
        {"device without variants gives nothing",
         doc("<device><name>x</name></device>" + device(variant("5", "6"))),
         {{5, 6, "T", false}},
         0},
        {"device that is only text gives nothing", doc("<device>Pixel</device>"), {}, 0},
        {"missing devices path gives nothing",
         "<?xml version=\"1.0\"?><device-set><Revision-version>3</Revision-version></device-set>",
         {},
         0},
        {"other root element gives nothing",
         "<devices><device>" + device(variant("1", "2")) + "</device></devices>",
         {},
         0},
        {"malformed document gives nothing", "<device-set><devices><device>", {}, 0},
        {"empty input gives nothing", "", {}, 0},
    };
    // Stdout is captured around each read on its own, so the printed lines are counted per case
    // and not summed over the whole table.
    for (const SupportedCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        std::vector<DeviceIdentification> records =
            agent::readSupportedDevices(bytesOf(c.document));
        std::string out = testing::internal::GetCapturedStdout();
        // Expected records are built positionally as vendor, product, type, brxtsupport, and the
        // comparison relies on DeviceIdentification equality over all four.
        EXPECT_EQ(records, c.expected);
        EXPECT_EQ(countOccurrences(out, "VendorID is missing\n"),
                  static_cast<size_t>(c.missingVendorLines));
    }
}

// Each device element's text becomes one entry, in document order. Unlike the supported reader, a
// missing path or a malformed document gives one empty string rather than an empty vector.
TEST(DeviceListReader, UnsupportedDocumentsGiveTheirEntries) {
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"several entries in order",
         doc("<device>Phone A</device><device>Phone B</device><device>C</device>"),
         {"Phone A", "Phone B", "C"}},
        {"a single entry", doc("<device>Only</device>"), {"Only"}},
        {"missing path gives one empty entry",
         "<device-set><Revision-version>1</Revision-version></device-set>",
         {""}},
        {"malformed document gives one empty entry", "<device-set>", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agent::readUnsupportedDevices(bytesOf(c.document)), c.expected);
    }
}

// The number is read from an optional sign and the leading digits, and trailing text is ignored
// ("42abc" gives 42). A value past the int64 range gives 0 rather than a clamped value, while
// INT64_MAX itself is kept. The revision text is always returned exactly as written.
TEST(DeviceListReader, RevisionNumbersAndTexts) {
    struct Case {
        std::string text;
        int64_t number;
    };
    const std::vector<Case> cases = {
        {"120", 120},
        {"42abc", 42},
        {"+7", 7},
        {"-5", -5},
        {"abc", 0},
        {"", 0},
        {"99999999999999999999", 0},
        {"9223372036854775807", 9223372036854775807LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Var document = xml::xmlToVar("<device-set><Revision-version>" + c.text +
                                     "</Revision-version></device-set>");
        EXPECT_EQ(agent::revisionNumber(document), c.number);
        EXPECT_EQ(agent::revisionText(document), c.text);
    }
    // Without a Revision-version element, the number is 0 and the text is empty.
    Var missing = xml::xmlToVar("<device-set><devices/></device-set>");
    EXPECT_EQ(agent::revisionNumber(missing), 0);
    EXPECT_EQ(agent::revisionText(missing), "");

    // Leading white space, and other kinds, as values built by hand.
    EXPECT_EQ(agent::revisionValue(Var("  \t42")), 42);
    // Non-text values: a double is cut toward zero (3.9 gives 3, -3.9 gives -3), and one outside
    // the int64 range gives 0. A bool gives 1 or 0, an integer is kept, and a dict gives 0.
    EXPECT_EQ(agent::revisionValue(Var(3.9)), 3);
    EXPECT_EQ(agent::revisionValue(Var(-3.9)), -3);
    EXPECT_EQ(agent::revisionValue(Var(1e30)), 0);
    EXPECT_EQ(agent::revisionValue(Var(true)), 1);
    EXPECT_EQ(agent::revisionValue(Var(false)), 0);
    EXPECT_EQ(agent::revisionValue(Var(121LL)), 121);
    EXPECT_EQ(agent::revisionValue(Var(Var::Dict)), 0);
}

// The vendor must match exactly, while only the low 12 bits of the product are compared. 0x5678 &
// 0xFFF = 0x678 equals the record's 0x0678, but 0x5679 leaves 0x679 and fails.
TEST(DeviceListReader, MatchingUsesVendorAndTheLow12BitsOfTheProduct) {
    const DeviceIdentification record{0x1234, 0x0678, "ignored", true};
    EXPECT_TRUE(agent::matches(record, 0x1234, 0x5678));
    EXPECT_TRUE(agent::matches(record, 0x1234, 0x0678));
    EXPECT_TRUE(agent::matches(record, 0x1234, 0xF678));
    EXPECT_FALSE(agent::matches(record, 0x1234, 0x5679));
    EXPECT_FALSE(agent::matches(record, 0x1235, 0x0678));
    // A device with vendor 0 does not match a record whose vendor is non-zero, even when the
    // product bits agree.
    EXPECT_FALSE(agent::matches(record, 0, 0x0678));
    // typeId and brxtSupport take no part.
    EXPECT_TRUE(agent::matches({0x1234, 0x0678, "", false}, 0x1234, 0x5678));
    // A record without a vendor matches only devices without one.
    EXPECT_TRUE(agent::matches({0, 0x10, "", false}, 0, 0x1010));
}

// Reads the lists shipped in the source tree. An empty stdout means no record printed the
// missing-vendor line, and every record must carry a non-zero vendor, a non-zero product and a
// type. The lower bounds guard against a list that has been cut short.
TEST(DeviceListReader, ShippedListsAreWellFormedAndNameManyModels) {
    data::Bytes supported = devicetest::bytesOf(devicetest::readFile(
        std::string(OT_SOURCE_DIR) + "/resources/data/ot-supported-devices.xml"));
    data::Bytes unsupported = devicetest::bytesOf(devicetest::readFile(
        std::string(OT_SOURCE_DIR) + "/resources/data/ot-unsupported-devices.xml"));
    testing::internal::CaptureStdout();
    std::vector<DeviceIdentification> records = agent::readSupportedDevices(supported);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Var tree = xml::xmlToVar(supported);
    EXPECT_GT(agent::revisionNumber(tree), 0);
    // Several device elements under devices read as an array, so arraySize counts the devices
    // rather than the records; one device may hold several variants.
    EXPECT_GE(tree.get("device-set").get("devices").get("device").arraySize(), 30u);
    EXPECT_GE(records.size(), 60u);
    for (const DeviceIdentification& record : records) {
        EXPECT_NE(record.vendorId, 0u);
        EXPECT_NE(record.productId, 0u);
        EXPECT_FALSE(record.typeId.empty());
    }
    // A Pixel in media-transfer mode and a Galaxy phone in debugging mode.
    auto known = [&records](uint32_t vendor, uint32_t product) {
        // Scans every record with the 12-bit product rule, so any product whose low 12 bits match
        // counts as known.
        for (const DeviceIdentification& record : records)
            if (agent::matches(record, vendor, product))
                return true;
        return false;
    };
    EXPECT_TRUE(known(0x18d1, 0x4ee1));
    EXPECT_TRUE(known(0x04e8, 0x6860));
    // No shipped record may match this pair under that rule.
    EXPECT_FALSE(known(0x1d6b, 0x0002)); // a root hub
    EXPECT_GT(agent::readUnsupportedDevices(unsupported).size(), 5u);
    EXPECT_GT(agent::revisionNumber(xml::xmlToVar(unsupported)), 0);
}
