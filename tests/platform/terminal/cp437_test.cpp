#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_look.h"

namespace {

TEST(Cp437, GlyphsAtTheIrregularPlaces) {
    const struct {
        uint8_t byte;
        char32_t glyph;
    } cases[] = {
        {0x00, 0x0020}, {0x01, 0x263A}, {0x0A, 0x25D9}, {0x7F, 0x2302}, {0x80, 0x00C7},
        {0x82, 0x00E9}, {0x89, 0x00EB}, {0x9E, 0x20A7}, {0xB0, 0x2591}, {0xB3, 0x2502},
        {0xC4, 0x2500}, {0xCD, 0x2550}, {0xD5, 0x2552}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
        {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const auto& c : cases) EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << std::hex << int(c.byte);
    EXPECT_EQ(cp437_to_utf8("copi\x89" "ren \xb0\xcd"), "copi\xc3\xabren \xe2\x96\x91\xe2\x95\x90");
}

TEST(Cp437, RoundTripAndCharactersWithoutAPlace) {
    // Starts at 0x20 and skips 0x7F, because the glyphs of those bytes are refused on the way
    // back.
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(b))), b) << std::hex << b;
    }
    EXPECT_EQ(unicode_to_cp437(0x20AC), -1);   // euro sign
    // The glyphs of the control bytes do not type control characters.
    EXPECT_EQ(unicode_to_cp437(0x263A), -1);
    EXPECT_EQ(unicode_to_cp437(0x2302), -1);
    EXPECT_EQ(unicode_to_cp437(0x00E8), 0x8A);  // è
    // Two characters lead to 0xE1, though the byte itself converts to U+00DF alone.
    EXPECT_EQ(unicode_to_cp437(0x03B2), 0xE1);  // Greek beta typed for sharp s
}

TEST(Cp437, StandInsWithoutUnicode) {
    // Frames of every style keep their corners, edges and sides.
    EXPECT_EQ(glyph_acs_letter(0xD5), 'l');
    EXPECT_EQ(glyph_acs_letter(0xCD), 'q');
    EXPECT_EQ(glyph_acs_letter(0xB8), 'k');
    EXPECT_EQ(glyph_acs_letter(0xB3), 'x');
    EXPECT_EQ(glyph_acs_letter(0xD4), 'm');
    EXPECT_EQ(glyph_acs_letter(0xBE), 'j');
    // Corners of different frame styles share one letter, as the drawing set has a single style.
    EXPECT_EQ(glyph_acs_letter(0xBC), 'j');
    EXPECT_EQ(glyph_acs_letter(0xB0), 'a');
    EXPECT_EQ(glyph_acs_letter('A'), 0);
    EXPECT_EQ(glyph_acs_letter(0x89), 0);
    std::string ascii;
    for (uint8_t b : {0x89, 0x82, 0xC7, 0xC4, 0xCD, 0xB3, 0xDB, 0xE1, 0xFF, 0x41}) ascii += glyph_ascii(b);
    EXPECT_EQ(ascii, "ee+-=|#B A");
}

}  // namespace
