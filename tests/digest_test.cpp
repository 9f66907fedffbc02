// Checksums: SHA-256 and CRC-32 against published check values, and a file
// read in pieces gives the digest of its bytes.
#include "core/digest.h"
#include "core/errors.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace t2000 {
namespace {

// Copies the characters one to one, with no terminator added, so the digest covers just the text.
std::vector<uint8_t> bytesOf(const std::string &s)
{
    return {s.begin(), s.end()};
}

TEST(Digest, KnownValues)
{
    struct Case {
        std::string text;
        const char *sha256;
        const char *crc32;
    };
    // The inputs run from no bytes at all to a million. SHA-256 works on 64-byte blocks, and
    // 1000000 is 15625 whole blocks, so there the padding needs a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "00000000"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "352441c2"},
        {"123456789", "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225",
         "cbf43926"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", "dc25bfbc"},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> b = bytesOf(c.text);
        EXPECT_EQ(sha256Hex(b), c.sha256) << c.text.size();
        EXPECT_EQ(crc32Hex(crc32Of(b.data(), b.size())), c.crc32) << c.text.size();
        // digestOf must agree with the separate functions, so both routes are held against the
        // same expected values.
        const Digest d = digestOf(b);
        EXPECT_EQ(d.size, static_cast<int64_t>(b.size()));
        EXPECT_EQ(d.sha256, c.sha256);
        EXPECT_EQ(crc32Hex(d.crc32), c.crc32);
    }
}

TEST(Digest, FileReadInPiecesMatchesItsBytes)
{
    test::TempDir dir;
    // Longer than one read, and not a whole number of them.
    std::vector<uint8_t> bytes((3u << 20) + 12345);
    // Takes bits 13 to 20 of the product. Bytes 1 MiB apart differ in their top bit, so stretches
    // of that size are not alike and a skipped or repeated one would change the digests.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const std::string path = dir.file("rec.wav");
    test::writeBytes(path, bytes);
    const Digest want = digestOf(bytes);
    const Digest got = digestFile(path);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.sha256, want.sha256);
    EXPECT_EQ(got.crc32, want.crc32);

    // An empty file is valid input and gives the digest of no bytes.
    test::writeBytes(dir.file("empty"), {});
    EXPECT_EQ(digestFile(dir.file("empty")).sha256, sha256Hex({}));

    try {
        digestFile(dir.file("missing.wav"));
        // Reached only if digestFile returns for a missing file instead of throwing.
        FAIL() << "no error";
    } catch (const IOError &e) {
        EXPECT_EQ(e.reason(), IOError::Reason::FileNotFound);
    }
}

} // namespace
} // namespace t2000
