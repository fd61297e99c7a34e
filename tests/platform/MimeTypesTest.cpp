// File types sniffed from the content, refined by the name.
#include "platform/MimeTypes.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(MimeTypes, SniffingTrustsTheContentOverTheName)
{
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
    const std::string binary("\x7f\x01\x02\x00\x00\xfe\xff\x00\x10\x00", 10);
    struct Case {
        const char* name;
        std::string content;
        const char* type;
    };
    const Case cases[] = {
        {"picture.txt", png, "image/png"},                 // the name lies
        {"report", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "application/pdf"}, // no extension
        {"main.cpp", "int main() { return 0; }\n", "text/x-c++src"}, // the name refines text
        {"notes", "just some words\n", "text/plain"},
        {"data.txt", binary, "application/octet-stream"},  // not text, whatever the name says
        {"empty.txt", "", "text/plain"},                   // nothing to sniff: the name
    };
    const std::string folder = MakeTempFolder();
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        WriteFile(path, c.content);
        const FileType* type = SniffFileType(path);
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->mimeName.toStdString(), c.type) << c.name;
    }
}
