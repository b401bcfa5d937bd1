// EncodeGbk at the very end of a text: a byte F5..FF followed by continuation
// bytes. iconv reports such a run as incomplete input when nothing follows it;
// its bytes must still cost one '?' each, as they do inside a text, and what
// stands before it must not change. (Found by fuzz_edit_texts.)
#include <gtest/gtest.h>

#include <string>

#include "protocol/export_format.h"

using namespace ravex::protocol;

namespace ravex::history {
namespace {

TEST(GbkEncodingAtTheEnd, ALongLeadRunCostsWhatItCostsInsideTheText) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string gbk;
    };
    const Case cases[] = {
        {"six-byte lead and one continuation", "\xFC\xB3", "??"},
        {"five-byte lead and two continuations after text", "a\xF8\x88\x80", "a???"},
        {"six-byte lead and four continuations", "a\xFC\x80\x80\x80\x80", "a?????"},
        {"lead above U+10FFFF's range", "\xF5\x80", "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeGbk(c.utf8), c.gbk);
        // The same bytes with text after them: each of them is a '?'.
        EXPECT_EQ(EncodeGbk(c.utf8 + "b"), c.gbk + "b");
    }
}

}  // namespace
}  // namespace ravex::history
