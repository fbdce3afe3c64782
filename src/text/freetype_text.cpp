// The game's messages drawn with FreeType itself (freetype_text.h). What
// it does, step by step, is what SDL_ttf 2.0.11 does for a scalable font
// in its normal style, so that the pixels are the same: the size set at
// 72 dots an inch, the font's ascent and descent rounded up, each glyph
// hinted, rendered in 256 greys and placed by its bearings and advance
// (rounded as SDL_ttf rounds them), kerning from the font's kern table, and
// the glyphs' greys laid into one 8-bit surface, OR-ed where they meet.
#include "text/freetype_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

namespace text {

namespace {

const int kGreys = 256;

FT_Library library = nullptr;
int started = 0;
std::string failure;

// 26.6 fixed point to whole pixels, down and up.
int floor64(FT_Pos x) { return static_cast<int>((x & -64) / 64); }
int ceil64(FT_Pos x) { return static_cast<int>(((x + 63) & -64) / 64); }

bool fail(const std::string& why) {
    failure = why;
    return false;
}

// One glyph, measured and rendered.
struct Glyph {
    FT_UInt index = 0;
    int minx = 0, maxx = 0, miny = 0, maxy = 0, yoffset = 0, advance = 0;
    int width = 0, rows = 0, pitch = 0;
    std::vector<unsigned char> grey;  // rows x pitch, 0 to 255
};

}  // namespace

struct Font {
    FT_Face face = nullptr;
    int ascent = 0, descent = 0, height = 0;
    bool kerning = false;
};

bool start() {
    if (started == 0 && FT_Init_FreeType(&library) != 0) return fail("cannot start FreeType");
    ++started;
    return true;
}

void stop() {
    if (started > 0 && --started == 0) {
        FT_Done_FreeType(library);
        library = nullptr;
    }
}

Font* open(const char* file, int points) {
    if (!started) {
        fail("FreeType is not started");
        return nullptr;
    }
    Font* font = new Font;
    if (FT_New_Face(library, file, 0, &font->face) != 0) {
        delete font;
        fail(std::string("Couldn't load font file ") + file);
        return nullptr;
    }
    FT_Face face = font->face;
    // Unicode, where the font has a map for it.
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        if ((map->platform_id == 3 && (map->encoding_id == 1 || map->encoding_id == 0)) ||
            (map->platform_id == 2 && map->encoding_id == 1) || map->platform_id == 0) {
            FT_Set_Charmap(face, map);
            break;
        }
    }
    if (!FT_IS_SCALABLE(face) || FT_Set_Char_Size(face, 0, points * 64, 0, 0) != 0) {
        close(font);
        fail(std::string("Couldn't set the font size of ") + file);
        return nullptr;
    }
    const FT_Fixed scale = face->size->metrics.y_scale;
    font->ascent = ceil64(FT_MulFix(face->ascender, scale));
    font->descent = ceil64(FT_MulFix(face->descender, scale));
    font->height = font->ascent - font->descent + 1;  // and the baseline
    font->kerning = FT_HAS_KERNING(face);
    return font;
}

void close(Font* font) {
    if (!font) return;
    if (font->face) FT_Done_Face(font->face);
    delete font;
}

namespace {

bool load(Font* font, unsigned char ch, Glyph* glyph) {
    FT_Face face = font->face;
    glyph->index = FT_Get_Char_Index(face, ch);
    if (FT_Load_Glyph(face, glyph->index, FT_LOAD_DEFAULT) != 0) return fail("cannot load a glyph");
    const FT_Glyph_Metrics& metrics = face->glyph->metrics;
    glyph->minx = floor64(metrics.horiBearingX);
    glyph->maxx = glyph->minx + ceil64(metrics.width);
    glyph->maxy = floor64(metrics.horiBearingY);
    glyph->miny = glyph->maxy - ceil64(metrics.height);
    glyph->yoffset = font->ascent - glyph->maxy;
    glyph->advance = ceil64(metrics.horiAdvance);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return fail("cannot render a glyph");
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    glyph->width = static_cast<int>(bitmap.width);
    glyph->rows = static_cast<int>(bitmap.rows);
    glyph->pitch = bitmap.pitch;
    glyph->grey.assign(static_cast<size_t>(glyph->rows) * glyph->pitch, 0);
    for (int row = 0; row < glyph->rows; ++row) {
        const unsigned char* from = bitmap.buffer + row * bitmap.pitch;
        unsigned char* to = glyph->grey.data() + row * glyph->pitch;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (int col = 0; col < glyph->width; ++col) {
                to[col] = (from[col / 8] >> (7 - col % 8)) & 1 ? kGreys - 1 : 0;
            }
        } else {
            std::memcpy(to, from, static_cast<size_t>(glyph->pitch));
        }
    }
    return true;
}

int kerning(Font* font, FT_UInt before, FT_UInt index) {
    if (!font->kerning || !before || !index) return 0;
    FT_Vector delta;
    FT_Get_Kerning(font->face, before, index, FT_KERNING_DEFAULT, &delta);
    return static_cast<int>(delta.x >> 6);
}

}  // namespace

SDL_Surface* render(Font* font, const char* latin1, SDL_Color fg, SDL_Color bg) {
    const size_t length = std::strlen(latin1);
    std::vector<Glyph> glyphs(length);
    for (size_t i = 0; i < length; ++i) {
        if (!load(font, static_cast<unsigned char>(latin1[i]), &glyphs[i])) return nullptr;
    }
    // The surface's size: the glyphs' bounds along the line, and from the
    // ascent to the lowest glyph (never less than the font's height).
    int x = 0, minx = 0, maxx = 0, miny = 0;
    FT_UInt before = 0;
    for (const Glyph& glyph : glyphs) {
        x += kerning(font, before, glyph.index);
        minx = std::min(minx, x + glyph.minx);
        maxx = std::max(maxx, x + std::max(glyph.advance, glyph.maxx));
        x += glyph.advance;
        miny = std::min(miny, glyph.miny);
        before = glyph.index;
    }
    const int width = maxx - minx, height = std::max(font->ascent - miny, font->height);
    if (width <= 0) {
        fail("Text has zero width");
        return nullptr;
    }
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 8, 0, 0, 0, 0);
    if (!surface) {
        fail(SDL_GetError());
        return nullptr;
    }
    SDL_Color colours[kGreys];
    for (int i = 0; i < kGreys; ++i) {
        colours[i].r = static_cast<Uint8>(bg.r + (i * (fg.r - bg.r)) / (kGreys - 1));
        colours[i].g = static_cast<Uint8>(bg.g + (i * (fg.g - bg.g)) / (kGreys - 1));
        colours[i].b = static_cast<Uint8>(bg.b + (i * (fg.b - bg.b)) / (kGreys - 1));
        colours[i].unused = 0;
    }
    SDL_SetColors(surface, colours, 0, kGreys);
    std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * surface->h);
    // Each glyph at its place, OR-ed into what is there; a first glyph that
    // reaches left of its place moves the line right.
    Uint8* const end = static_cast<Uint8*>(surface->pixels) + surface->pitch * surface->h;
    int xstart = 0;
    before = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const Glyph& glyph = glyphs[i];
        const int drawn = std::min(glyph.width, glyph.maxx - glyph.minx);
        xstart += kerning(font, before, glyph.index);
        if (i == 0 && glyph.minx < 0) xstart -= glyph.minx;
        for (int row = 0; row < glyph.rows; ++row) {
            const int y = row + glyph.yoffset;
            if (y < 0 || y >= surface->h) continue;
            Uint8* to = static_cast<Uint8*>(surface->pixels) + y * surface->pitch + xstart + glyph.minx;
            const unsigned char* from = glyph.grey.data() + row * glyph.pitch;
            for (int col = drawn; col > 0 && to < end; --col) *to++ |= *from++;
        }
        xstart += glyph.advance;
        before = glyph.index;
    }
    return surface;
}

const char* why() { return failure.c_str(); }

}  // namespace text
