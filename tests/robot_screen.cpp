// The robot's eyes: the screens the game shows drawn once with the game's
// own media, font and rules of placing, and the window's pixels read back
// from the X server and named by the screen they match.
#include "robot.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace robot {

namespace fs = std::filesystem;

namespace {

const int kWidth = 800;
const int kHeight = 600;

// One pixel of a window's image as 0xRRGGBB; read straight from the image
// when it is the usual 32-bit layout, which is many times quicker.
uint32_t pixelAt(XImage* image, int x, int y) {
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
        const char* line = image->data + y * image->bytes_per_line;
        return reinterpret_cast<const uint32_t*>(line)[x] & 0xFFFFFF;
    }
    return XGetPixel(image, x, y) & 0xFFFFFF;
}

// Whether each channel of `c` lies within `low` and `high`, give or take
// the rounding of a filter.
bool within(uint32_t c, uint32_t low, uint32_t high) {
    for (int shift = 0; shift < 24; shift += 8) {
        int v = static_cast<int>((c >> shift) & 0xFF);
        if (v + 6 < static_cast<int>((low >> shift) & 0xFF) || v - 6 > static_cast<int>((high >> shift) & 0xFF)) {
            return false;
        }
    }
    return true;
}

// Windows come and go while SDL starts (and the game's goes when it ends):
// a request about one that is gone fails, and that is all.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// A window's whole picture, through memory shared with the X server where
// it offers that (a window's pixels would otherwise come through the
// socket at every look, 1.9 MB at 800 x 600 and 33 MB for a 4K window: too
// slow to follow a demonstration under the sanitizers on a busy machine),
// else as a copy. Made once for a size of window and taken again at every
// look.
class Grab {
public:
    Grab(Display* x, const XWindowAttributes& attrs)
        : x_(x), width_(attrs.width), height_(attrs.height), depth_(attrs.depth), visual_(attrs.visual) {
        if (!offered(x)) return;
        image_ = XShmCreateImage(x, attrs.visual, attrs.depth, ZPixmap, nullptr, &shm_, attrs.width, attrs.height);
        if (!image_) return;
        shm_.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (shm_.shmid >= 0) {
            shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
            shm_.readOnly = False;
            attached_ = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(x, &shm_);
            XSync(x, False);
            shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone with its last user
        }
        if (!attached_) release();
    }
    ~Grab() {
        release();
        if (copy_) XDestroyImage(copy_);
    }
    bool fits(const XWindowAttributes& attrs) const {
        return attrs.width == width_ && attrs.height == height_ && attrs.depth == depth_ && attrs.visual == visual_;
    }
    // The window's picture now; null where the window is gone (or no longer
    // of this size).
    XImage* take(Window window) {
        if (image_) return XShmGetImage(x_, window, image_, 0, 0, AllPlanes) ? image_ : nullptr;
        if (copy_) XDestroyImage(copy_);
        copy_ = XGetImage(x_, window, 0, 0, width_, height_, AllPlanes, ZPixmap);
        return copy_;
    }

private:
    // Whether the X server shares memory. libXext makes its record of the
    // extension at a process's first call, with no lock: two robots'
    // threads making it at once lose one (LeakSanitizer saw it go, and
    // the displays noted in it). So one asks at a time.
    static bool offered(Display* x) {
        static std::mutex asking;
        std::lock_guard<std::mutex> alone(asking);
        return XShmQueryExtension(x);
    }
    void release() {
        if (!image_) return;
        if (attached_) {
            XShmDetach(x_, &shm_);
            XSync(x_, False);
        }
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        image_->data = nullptr;  // (the memory was shared, not Xlib's)
        XDestroyImage(image_);
        image_ = nullptr;
        attached_ = false;
        shm_.shmaddr = nullptr;
    }
    Display* x_;
    int width_, height_, depth_;
    Visual* visual_;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    XImage* copy_ = nullptr;
    bool attached_ = false;
};

// Each pixel's 5 x 5 neighbourhood's least and greatest, channel by channel:
// a scaled window's pixel shows a blend of the pixels around the spot it
// stands for (a smoothing filter takes those within one pixel, and where
// the spot falls is itself rounded). A square's least is the least of its
// rows' least: along each row first, then down each column.
void Player::neighbourhoods(Frame& frame) {
    const size_t count = frame.pixels.size();
    std::vector<uint32_t> rowLow(count), rowHigh(count);
    auto spread = [](uint32_t* low, uint32_t* high, const uint32_t* lows, const uint32_t* highs, int at, int length,
                     int stride) {
        uint32_t lo = 0, hi = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t least = 255, most = 0;
            for (int d = -2; d <= 2; ++d) {
                const int i = std::clamp(at + d, 0, length - 1) * stride;
                least = std::min(least, (lows[i] >> shift) & 0xFF);
                most = std::max(most, (highs[i] >> shift) & 0xFF);
            }
            lo |= least << shift;
            hi |= most << shift;
        }
        *low = lo;
        *high = hi;
    };
    for (int row = 0; row < kHeight; ++row) {
        const uint32_t* line = &frame.pixels[static_cast<size_t>(row) * kWidth];
        for (int col = 0; col < kWidth; ++col) {
            const size_t at = static_cast<size_t>(row) * kWidth + col;
            spread(&rowLow[at], &rowHigh[at], line, line, col, kWidth, 1);
        }
    }
    frame.low.assign(count, 0);
    frame.high.assign(count, 0);
    for (int col = 0; col < kWidth; ++col) {
        for (int row = 0; row < kHeight; ++row) {
            const size_t at = static_cast<size_t>(row) * kWidth + col;
            spread(&frame.low[at], &frame.high[at], &rowLow[col], &rowHigh[col], row, kHeight, kWidth);
        }
    }
}

Player::Player(const std::string& display) {
    x_ = XOpenDisplay(display.c_str());
    if (!x_) throw std::runtime_error("cannot open display " + display);
    XSetErrorHandler(ignoreXErrors);
    buildFrames();
}

Player::~Player() {
    grab_.reset();
    if (x_) XCloseDisplay(x_);
}

XImage* Player::grab(const XWindowAttributes& attrs) {
    if (!grab_ || !grab_->fits(attrs)) grab_ = std::make_unique<Grab>(x_, attrs);
    return grab_->take(window_);
}

// Every screen the game can show, composed as the game composes it: white,
// then one picture at its place, from the same media files.
// The screens are the same for every player: drawn once for the whole
// process, never by two threads at once.
// Their neighbourhoods too, for a window that may be scaled later: found
// in the middle of a game, they would take the robot's eyes off it.
const std::vector<Player::Frame>& Player::screens(const Rect** rects) {
    static std::once_flag once;
    static std::vector<Frame> frames;
    static Rect noteRects[3];
    std::call_once(once, [] {
        drawFrames(frames, noteRects);
        for (Frame& frame : frames) neighbourhoods(frame);
    });
    if (rects) *rects = noteRects;
    return frames;
}

void Player::drawScreens() { screens(nullptr); }

void Player::buildFrames() {
    const Rect* rects = nullptr;
    frames_ = &screens(&rects);
    for (int n = 0; n < 3; ++n) noteRects_[n] = rects[n];
}

void Player::drawFrames(std::vector<Frame>& frames_, Rect (&noteRects_)[3]) {
    auto compose = [&frames_](const std::string& name, SDL_Surface* picture, int x, int y) {
        SDL_Surface* screen =
            SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        SDL_FillRect(screen, nullptr, 0xFFFFFF);
        if (picture) {
            SDL_Rect pos{static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
            SDL_BlitSurface(picture, nullptr, screen, &pos);
        }
        Frame frame{name, std::vector<uint32_t>(kWidth * kHeight), {}, {}};
        for (int row = 0; row < kHeight; ++row) {
            const uint32_t* line = reinterpret_cast<const uint32_t*>(
                static_cast<const Uint8*>(screen->pixels) + row * screen->pitch);
            for (int col = 0; col < kWidth; ++col) frame.pixels[row * kWidth + col] = line[col] & 0xFFFFFF;
        }
        SDL_FreeSurface(screen);
        frames_.push_back(std::move(frame));
    };
    compose("white", nullptr, 0, 0);

    const char* pictures[] = {"images/note_verte.jpg", "images/note_rouge.jpg", "images/note_bleue.jpg"};
    for (int n = 0; n < 3; ++n) {
        SDL_Surface* p = IMG_Load((fs::path(CAROLIME_MEDIA_DIR) / pictures[n]).c_str());
        if (!p) throw std::runtime_error(IMG_GetError());
        int x = n == 0 ? 10 : n == 1 ? kWidth - p->w - 10 : kWidth / 2 - p->w / 2;
        int y = n == 2 ? 10 : kHeight - p->h - 10;
        noteRects_[n] = Rect{x, y, p->w, p->h};
        compose("note" + std::to_string(n), p, x, y);
        SDL_FreeSurface(p);
    }

    if (!TTF_WasInit() && TTF_Init() < 0) throw std::runtime_error(TTF_GetError());
    TTF_Font* font = TTF_OpenFont((fs::path(CAROLIME_MEDIA_DIR) / "police.ttf").c_str(), 50);
    if (!font) throw std::runtime_error(TTF_GetError());
    const SDL_Color black{0, 0, 0, 0}, white{255, 255, 255, 0};
    struct {
        const char* name;
        const char* text;
    } messages[] = {{"observez", "Observez attentivement !"},
                    {"avous", "C'est \xE0 vous !"},
                    {"bravo", "Bravo !"},
                    {"gameOver", "Vous avez perdu"}};
    for (auto& m : messages) {
        SDL_Surface* s = TTF_RenderText_Shaded(font, m.text, black, white);
        compose(m.name, s, kWidth / 2 - s->w / 2, kHeight / 2 - s->h / 2);
        SDL_FreeSurface(s);
    }
    TTF_CloseFont(font);
}

Window namedWindowUnder(Display* x, Window parent, int depth, const std::string& wantedName,
                        const std::function<bool(const XWindowAttributes&)>& wanted) {
    Window root, up, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, parent, &root, &up, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs;
        if (XFetchName(x, children[i], &name) && name) {
            if (wantedName == name && XGetWindowAttributes(x, children[i], &attrs) &&
                attrs.map_state == IsViewable && wanted(attrs)) {
                found = children[i];
            }
            XFree(name);
        }
        if (!found && depth > 0) found = namedWindowUnder(x, children[i], depth - 1, wantedName, wanted);
    }
    if (children) XFree(children);
    return found;
}

Window carolimeWindowUnder(Display* x, Window parent, int depth,
                           const std::function<bool(const XWindowAttributes&)>& wanted) {
    return namedWindowUnder(x, parent, depth, "Carolime 3", wanted);
}

// At least one search, however short the time: on a busy machine the
// time can be over before the first.
bool Player::findWindow(Ms timeout) {
    auto end = Clock::now() + timeout;
    window_ = 0;
    for (;;) {
        window_ = carolimeWindowUnder(x_, DefaultRootWindow(x_), 2,
                                      [](const XWindowAttributes&) { return true; });
        if (window_) return true;
        if (Clock::now() >= end) return false;
        sleepMs(1);
    }
}

std::string Player::caption() {
    char* name = nullptr;
    std::string text;
    if (XFetchName(x_, window_, &name) && name) {
        text = name;
        XFree(name);
    }
    return text;
}

int Player::width() {
    XWindowAttributes attrs;
    return XGetWindowAttributes(x_, window_, &attrs) ? attrs.width : 0;
}

int Player::height() {
    XWindowAttributes attrs;
    return XGetWindowAttributes(x_, window_, &attrs) ? attrs.height : 0;
}

std::pair<int, int> Player::position() {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(x_, window_, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return {x, y};
}

std::pair<int, int> Player::screenSize() {
    return {DisplayWidth(x_, DefaultScreen(x_)), DisplayHeight(x_, DefaultScreen(x_))};
}

std::string Player::noted(std::string screen) {
    if (timeline_ && (timeline_->empty() || timeline_->back().screen != screen)) {
        timeline_->push_back({screen, Clock::now()});
    }
    return screen;
}

// The screen seen last is tried first: most looks see what the one
// before saw.
std::string Player::look() {
    if (!window_) return "none";
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(x_, window_, &attrs)) {
        window_ = 0;  // gone: look for it anew next time
        findWindow(Ms(1));
        return "none";
    }
    if (attrs.width != kWidth || attrs.height != kHeight) return noted(lookScaled(attrs));
    XImage* image = grab(attrs);
    if (!image) {
        window_ = 0;
        findWindow(Ms(1));
        return "none";
    }
    const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    auto shows = [&](const Frame& frame) {
        for (int row = 0; row < kHeight; ++row) {
            const uint32_t* want = &frame.pixels[static_cast<size_t>(row) * kWidth];
            if (plain) {
                const uint32_t* line = reinterpret_cast<const uint32_t*>(image->data + row * image->bytes_per_line);
                uint32_t differ = 0;
                for (int col = 0; col < kWidth; ++col) differ |= (line[col] & 0xFFFFFF) ^ want[col];
                if (differ) return false;
            } else {
                for (int col = 0; col < kWidth; ++col) {
                    if (pixelAt(image, col, row) != want[col]) return false;
                }
            }
        }
        return true;
    };
    const size_t count = frames_->size();
    for (size_t i = 0; i < count; ++i) {
        const size_t n = (lastSeen_ + i) % count;
        if (shows((*frames_)[n])) {
            lastSeen_ = n;
            return noted((*frames_)[n].name);
        }
    }
    return noted("other");
}

// The picture stands in the window at the largest size that keeps 4:3, in
// its middle (black bars beside it or above and below); every other
// window pixel in both directions is looked at, or, in a window scaled more
// than twice (a 4K screen's), about one of each picture pixel's: as sure,
// and quick enough to follow a demonstration on a busy machine.
std::string Player::lookScaled(const XWindowAttributes& attrs) {
    const int width = attrs.width, height = attrs.height;
    XImage* image = grab(attrs);
    if (!image) {
        window_ = 0;
        findWindow(Ms(1));
        return "none";
    }
    const double scale = std::min(static_cast<double>(width) / kWidth, static_cast<double>(height) / kHeight);
    const double left = (width - kWidth * scale) / 2, top = (height - kHeight * scale) / 2;
    const int step = static_cast<int>(std::max(2L, std::lround(scale)));
    std::string name = "other";
    for (const Frame& frame : *frames_) {
        bool same = true;
        for (int y = static_cast<int>(top) + 1; y < static_cast<int>(top + kHeight * scale) - 1 && same; y += step) {
            const int row = std::clamp(static_cast<int>((y + 0.5 - top) / scale), 0, kHeight - 1);
            for (int x = static_cast<int>(left) + 1; x < static_cast<int>(left + kWidth * scale) - 1; x += step) {
                const int col = std::clamp(static_cast<int>((x + 0.5 - left) / scale), 0, kWidth - 1);
                const size_t at = static_cast<size_t>(row) * kWidth + col;
                if (!within(pixelAt(image, x, y), frame.low[at], frame.high[at])) {
                    same = false;
                    break;
                }
            }
        }
        if (same) {
            name = frame.name;
            break;
        }
    }
    return name;
}

std::string Player::waitFor(const std::function<bool(const std::string&)>& wanted, Ms timeout,
                            std::vector<std::string>* seen) {
    auto end = Clock::now() + timeout;
    std::string last;
    while (Clock::now() < end) {
        std::string now = look();
        if (seen && now != last && (seen->empty() || seen->back() != now)) seen->push_back(now);
        last = now;
        if (wanted(now)) return now;
        sleepMs(2);
    }
    return "timeout";
}

std::string Player::waitFor(const std::string& screen, Ms timeout, std::vector<std::string>* seen) {
    return waitFor([&](const std::string& now) { return now == screen; }, timeout, seen);
}

bool Player::regionShows(const std::string& screen, int x, int y, int w, int h) {
    const Frame* frame = nullptr;
    for (const Frame& f : *frames_) {
        if (f.name == screen) frame = &f;
    }
    if (!frame || !window_) return false;
    XImage* image = XGetImage(x_, window_, x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    bool same = true;
    for (int row = 0; row < h && same; ++row) {
        for (int col = 0; col < w && same; ++col) {
            same = pixelAt(image, col, row) == frame->pixels[(y + row) * kWidth + x + col];
        }
    }
    XDestroyImage(image);
    return same;
}

std::optional<std::vector<int>> Player::watchDemonstration(Ms timeout) {
    std::vector<std::string> seen;
    if (waitFor("observez", timeout) != "observez" || waitFor("avous", timeout, &seen) != "avous" ||
        waitFor("white", timeout) != "white") {
        return std::nullopt;
    }
    std::vector<int> shown;
    for (const std::string& screen : seen) {
        if (screen == "other") return std::nullopt;
        if (noteOf(screen) >= 0) shown.push_back(noteOf(screen));
    }
    return shown;
}

int noteOf(const std::string& screen) {
    if (screen.size() == 5 && screen.compare(0, 4, "note") == 0) return screen[4] - '0';
    return -1;
}

}  // namespace robot

