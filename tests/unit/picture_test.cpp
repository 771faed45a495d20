#include "view/picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Picture, OnlyJpegAndPngAreDecoded) {
  struct row {
    std::string start;
    bool known;
  } rows[] = {
      {"\xFF\xD8\xFF\xE0 JFIF", true},
      {"\xFF\xD8\xFF\xDB", true},
      {"\x89PNG\r\n\x1A\n rest", true},
      {"\xFF\xD8", false},                              // cut off before the first marker
      {"\x89PNG\r\n\x1A", false},                       // PNG signature cut off
      {"\x89PNG\n\r\x1A\n", false},                     // line ends swapped, as a text transfer would
      {"BM\x36\x10\0\0", false},                        // BMP
      {"GIF89a", false},                                // GIF
      {"II*\0", false},                                 // TIFF
      {std::string("\x01\0\0\0\x6C\0\0\0", 8), false},  // EMF header record
      {"\xD7\xCD\xC6\x9A", false},                      // placeable WMF
      {std::string("\0\0\x01\0", 4), false},            // icon
      {"RIFF\0\0\0\0WEBP", false},
      {"", false},
  };
  for (const auto& r : rows) {
    std::vector<uint8_t> bytes(r.start.begin(), r.start.end());
    EXPECT_EQ(tv::pictureKnown(bytes), r.known) << r.start;
  }
}
