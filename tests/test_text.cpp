// The game's own drawing of its messages over FreeType, for where SDL_ttf
// 1.2 is not to be had, against SDL_ttf 2.0.11 itself on the same font:
// the same surfaces, pixel for pixel and colour for colour, for the game's
// four messages and every Latin-1 letter, at the game's size and others.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <filesystem>
#include <string>

#include "text/freetype_text.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFont = fs::path(CAROLIME_MEDIA_DIR) / "police.ttf";

// Each pixel's colour, whatever the surface's format.
std::string colours(SDL_Surface* surface) {
    std::string out;
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            const SDL_Color& c = surface->format->palette->colors[row[x]];
            out += static_cast<char>(c.r);
            out += static_cast<char>(c.g);
            out += static_cast<char>(c.b);
        }
    }
    SDL_UnlockSurface(surface);
    return out;
}

TEST(OwnText, DrawsWhatSdlTtfDraws) {
    ASSERT_EQ(TTF_Init(), 0);
    ASSERT_TRUE(text::start());
    std::string latin1;
    for (int c = 0x21; c <= 0xFF; ++c) {
        if (c < 0x7F || c > 0xA0) latin1 += static_cast<char>(c);
    }
    const std::string texts[] = {"Observez attentivement !", "C'est \xE0 vous !", "Bravo !",
                                 "Vous avez perdu", latin1, "Aj Vw", "fi AV To ."};
    const SDL_Color black{0, 0, 0, 0}, white{255, 255, 255, 0}, red{200, 30, 40, 0};
    for (int points : {50, 12, 23, 96}) {
        TTF_Font* theirs = TTF_OpenFont(kFont.c_str(), points);
        text::Font* ours = text::open(kFont.c_str(), points);
        ASSERT_TRUE(theirs && ours);
        for (const std::string& words : texts) {
            for (auto [fg, bg] : {std::pair{black, white}, std::pair{red, black}}) {
                SCOPED_TRACE(std::to_string(points) + " points: " + words);
                SDL_Surface* expected = TTF_RenderText_Shaded(theirs, words.c_str(), fg, bg);
                SDL_Surface* drawn = text::render(ours, words.c_str(), fg, bg);
                ASSERT_TRUE(expected && drawn) << text::why();
                EXPECT_EQ(drawn->format->BitsPerPixel, 8);
                EXPECT_EQ(drawn->w, expected->w);
                EXPECT_EQ(drawn->h, expected->h);
                EXPECT_TRUE(colours(drawn) == colours(expected)) << "the pixels differ";
                SDL_FreeSurface(expected);
                SDL_FreeSurface(drawn);
            }
        }
        TTF_CloseFont(theirs);
        text::close(ours);
    }
    EXPECT_EQ(text::open("no-such-font.ttf", 50), nullptr);
    EXPECT_NE(std::string(text::why()).find("no-such-font.ttf"), std::string::npos);
    text::stop();
    TTF_Quit();
}

}  // namespace
