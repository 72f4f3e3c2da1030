/*
 * Checks that a Var document written as JSON through a DataFile sink gives the same text as the
 * in-memory writers, and that reading it back through a DataFile source gives an equal Var. It
 * also covers a null sink, a missing file, and a file that close() removes because nothing was
 * written to it.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "data/DataFile.h"
#include "data/Json.h"

using data::Var;

using data::jsonToVar;
using data::varToJsonText;

class JsonFileTest : public TempDir {};

TEST_F(JsonFileTest, WritesToSinkAndReadsFromSourceInBlocks) {
    Var doc(Var::Dict);
    Var& items = doc.member("cached_items");
    items = Var(Var::Array);
    // Each of the 200 entries takes some 60 bytes of JSON, so the text comes to about 13,000
    // bytes. That is well past the 5 KiB floor checked below, so the data is long enough to pass
    // through in several blocks.
    for (int i = 0; i < 200; ++i) {
        Var entry(Var::Dict);
        entry.member("identifier") = "https://example.localhost/file/" + std::to_string(i);
        entry.member("file_size") = i + 1;
        items.append(std::move(entry));
    }
    // A null sink is refused with false instead of being written to.
    EXPECT_FALSE(data::varToJson(doc, static_cast<data::DataSink*>(nullptr)));
    auto file = data::DataFile::NewEmptyFile(path("doc.json"));
    EXPECT_TRUE(data::varToJson(doc, file.get()));
    file->close();
    std::string text = readText(path("doc.json"));
    EXPECT_GT(text.size(), 1024u * 5);
    EXPECT_EQ(text, varToJsonText(doc));
    data::Bytes bytes;
    data::varToJson(doc, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    auto reader = data::DataFile::OpenReadOnlyFile(path("doc.json"));
    EXPECT_EQ(jsonToVar(reader.get()), doc);
    auto missing = data::DataFile::OpenReadOnlyFile(path("none.json"));
    EXPECT_TRUE(jsonToVar(missing.get()).isNull());
}

TEST_F(JsonFileTest, NullDocumentWritesText) {
    auto file = data::DataFile::NewEmptyFile(path("n.json"));
    EXPECT_TRUE(data::varToJson(Var::withKindNumber(42), file.get())); // nothing to write
    file->close();
    EXPECT_FALSE(exists(path("n.json"))); // empty and unwritten: removed at close
}
