// What the tool writes into a folder whose file system has no hard links
// (FAT, as on an SD card) or not even a rename that does not replace, and
// what it does with a link where an output goes.
#include "cli/cli.h"
#include "core/files.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"
#include "synth/tape_set.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::expectedOutput;
using test::readBytes;
using test::TempDir;

std::vector<std::string> hiddenIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.')
            names.push_back(e.path().filename().string());
    return names;
}

struct LimitFor {
    explicit LimitFor(WriterLimit l) { writerLimit = l; }
    ~LimitFor() { writerLimit = WriterLimit::None; }
    LimitFor(const LimitFor &) = delete;
    LimitFor &operator=(const LimitFor &) = delete;
};

// scan and its page, and decode -o write every file on a folder
// without hard links, and a second scan finds them unchanged.
TEST(OutputNaming, EveryFileIsWrittenWithoutHardLinks)
{
    TempDir dir;
    const std::vector<synth::Tape> tapes{test::namedTape("ONE", 0, 76, 3),
                                         test::namedTape("TWO", 0, 200, 5)};
    const std::string rec = test::recordSet(dir, "box.wav", tapes);
    for (WriterLimit limit :
         {WriterLimit::NoHardLinks, WriterLimit::NoHardLinksNoExclusiveRename}) {
        SCOPED_TRACE(static_cast<int>(limit));
        LimitFor hold(limit);
        TempDir out;
        const std::string page = out.file("page.html");
        for (int run = 0; run < 2; ++run) {
            std::ostringstream o, e;
            ASSERT_EQ(runCli({"scan", rec, "--out-dir", out.path().string(), "--html", page,
                              "--json", "--force"},
                             o, e),
                      0)
                << e.str();
            const json j = json::parse(o.str());
            const json &files = j["recordings"][0]["files"];
            ASSERT_EQ(files.size(), 2u);
            for (size_t k = 0; k < 2; ++k) {
                EXPECT_EQ(files[k]["status"], "ok");
                EXPECT_EQ(files[k]["unchanged"], run == 1);
                EXPECT_EQ(readBytes(files[k]["output"]), expectedOutput(tapes[k]));
            }
            EXPECT_GT(fs::file_size(page), 0u);
        }
        const std::string xex = out.file("one.xex");
        for (const char *force : {"", "--force"}) {
            std::vector<std::string> args{"decode", rec, "-o", xex};
            if (*force)
                args.push_back(force);
            std::ostringstream o, e;
            EXPECT_EQ(runCli(args, o, e), 0) << e.str();
            EXPECT_EQ(readBytes(xex), expectedOutput(tapes[0]));
        }
        EXPECT_EQ(hiddenIn(out.path().string()), std::vector<std::string>{})
            << "no temporary file is left";
    }
}

// A link where an output goes is left as it is by decode -o and by scan,
// with or without --force, wherever it leads.
TEST(OutputNaming, ALinkAtAnOutputNameIsNeverReplaced)
{
    TempDir dir;
    const synth::Tape tape = test::namedTape("ONE", 0, 76, 3);
    const std::string rec = test::recordSet(dir, "one.wav", {tape});
    const std::string file = dir.file("kept.bin");
    test::writeBytes(file, {7, 7, 7});

    struct Case {
        const char *what;
        std::string leadsTo, decodeSays;
    };
    const Case cases[] = {
        {"link to a file", file, "is a link, which is never replaced"},
        {"link to nothing", dir.file("none"), "is a link that leads nowhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        const std::string link = out.file("01-ONE.xex");
        fs::create_symlink(c.leadsTo, link);

        std::ostringstream o, e;
        EXPECT_EQ(runCli({"decode", rec, "-o", link, "--force"}, o, e), 2);
        EXPECT_NE(e.str().find("output file '" + link + "' " + c.decodeSays), std::string::npos)
            << e.str();

        for (const char *force : {"--force", ""}) {
            std::vector<std::string> args{"scan", rec, "--out-dir", out.path().string(), "--json"};
            if (*force)
                args.push_back(force);
            std::ostringstream so, se;
            const int status = runCli(args, so, se);
            const json f = json::parse(so.str())["recordings"][0]["files"][0];
            if (c.leadsTo == file) {
                // The program takes the next name, as beside any file it
                // may not replace.
                EXPECT_EQ(status, 0) << se.str();
                EXPECT_EQ(f["output"], out.file("01-ONE.2.xex"));
                EXPECT_EQ(readBytes(out.file("01-ONE.2.xex")), expectedOutput(tape));
            } else {
                EXPECT_EQ(status, 2);
                EXPECT_EQ(f["message"], "file '" + link + "' " + c.decodeSays);
            }
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), c.leadsTo);
    }
    EXPECT_EQ(readBytes(file), (std::vector<uint8_t>{7, 7, 7}));
}

} // namespace
} // namespace t2000
