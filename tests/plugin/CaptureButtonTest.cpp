// The capture button's press / hold / tap protocol against a real processor's
// capture looper, its painting in each looper state, and the logo plate.
#include "CaptureButton.h"
#include "OrloLogoData.h"
#include "PixelTestSupport.h"
#include "PluginProcessor.h"
#include "TesselLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using pixeltest::blank;
using pixeltest::near;

namespace
{
// One full turn in radians, so a progress fraction f becomes the angle f * twoPi in the paint
// tests.
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Test record of one command taken from the looper, with its time relative to the press.
// CapturePress collects these in order and compares the whole vector, so a missing, extra or
// reordered command fails as surely as a wrong one.
struct Posted
{
    juce::uint32 atMs; // after the press
    int command;
    bool operator==(const Posted& o) const { return atMs == o.atMs && command == o.command; }
};

// googletest picks this up when a vector comparison fails and prints readable times and command
// numbers.
std::ostream& operator<<(std::ostream& os, const Posted& p)
{
    return os << "{" << p.atMs << " ms, command " << p.command << "}";
}

// One row of the CapturePress table. Tick, release and expected times all count from the press;
// only pressMs is an absolute counter value, which is what lets a row place the press just before
// the 32-bit counter wraps.
struct PressCase
{
    const char* name;
    // Set once before the press. The test processes no audio, so the looper does not move on by
    // itself when commands are taken.
    int state;                // looper state during the press
    juce::uint32 pressMs;     // millisecond counter at the press
    // Shifts the 33 ms tick grid against the press. A hold on a playing looper is noticed on a
    // tick, so this phase decides when record is posted.
    juce::uint32 tickPhaseMs; // first timer tick after the press
    juce::uint32 releaseMs;   // release, after the press
    std::vector<Posted> expected;
};

// Makes googletest show the row by its name in its output instead of dumping the bytes of the
// struct.
void PrintTo(const PressCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture has no members, so each row builds its own processor and button and starts with no
// command left over from another row.
class CapturePress : public ::testing::TestWithParam<PressCase>
{
};

// Replays a press with timer ticks every 33 ms and collects each command the
// button posts, taking it from the looper as the audio thread would.
TEST_P(CapturePress, PostsCommands)
{
    const auto& c = GetParam();
    TesselProcessor proc;
    auto& capture = proc.engine.capture();
    // The state has to be in place before pressAt, because an idle looper gets record at once
    // while a pad or loop waits to see whether the press becomes a hold.
    capture.showForTest(c.state, 0.0f);
    CaptureButton button(proc);

    std::vector<Posted> posted;
    // Called after each event, so a command is logged with the time of the event that posted it.
    // Taking also empties the slot; otherwise the same command would be logged again at the next
    // tick.
    const auto take = [&](juce::uint32 at)
    {
        const int cmd = capture.takeCommand();
        if (cmd != ortl::CaptureCommand::none)
            posted.push_back({ at, cmd });
    };

    button.pressAt(c.pressMs);
    take(0);
    // The bound is strict, so a tick that would fall exactly on the release is not delivered. With
    // phase 0 and a release at 400 the ticks are 0, 33, ... 363, 396.
    for (juce::uint32 t = c.tickPhaseMs; t < c.releaseMs; t += CaptureButton::timerPeriodMs)
    {
        // The sum is unsigned 32-bit and may wrap. In the counterWrap rows the press is at 2^32 -
        // 128, so a tick 363 ms later passes the counter value 235, and the elapsed time comes out
        // right only with unsigned subtraction.
        button.tickAt(c.pressMs + t);
        take(t);
    }
    button.releaseAt(c.pressMs + c.releaseMs);
    take(c.releaseMs);
    EXPECT_EQ(posted, c.expected);

    // later ticks with the button up post nothing
    for (int i = 1; i <= 40; ++i)
        button.tickAt(c.pressMs + c.releaseMs + (juce::uint32)i * 33);
    // The 40 ticks cover 1320 ms, far past the 350 ms limit, so a button that still believed
    // itself held after loopRelease350 would have posted record by now.
    EXPECT_EQ(capture.pendingCommand(), ortl::CaptureCommand::none);
}

// The rows pin the border between tap and hold on a playing looper: release at 349 ms is a tap and
// posts stop, while a tick at 350 ms or later starts a new recording. With phase 19 the ticks fall
// at 349 and then 382, so record comes at 382; with phase 20 it comes at 350. Releases at 350, 355
// and 362 with phase 0 lie between the ticks at 330 and 363: too late for a tap, too early for a
// hold to be seen, so nothing is posted. While recording, a 100 ms tap posts stop.
INSTANTIATE_TEST_SUITE_P(
    CaptureButton, CapturePress,
    ::testing::Values(
        PressCase { "idleTap10",
                    ortl::CaptureState::idle,
                    5000,
                    0,
                    10,
                    { { 0, ortl::CaptureCommand::record }, { 10, ortl::CaptureCommand::release } } },
        PressCase { "idleTap200",
                    ortl::CaptureState::idle,
                    5000,
                    7,
                    200,
                    { { 0, ortl::CaptureCommand::record }, { 200, ortl::CaptureCommand::release } } },
        PressCase { "idleHold400",
                    ortl::CaptureState::idle,
                    5000,
                    0,
                    400,
                    { { 0, ortl::CaptureCommand::record }, { 400, ortl::CaptureCommand::release } } },
        PressCase { "idleHold5000",
                    ortl::CaptureState::idle,
                    5000,
                    12,
                    5000,
                    { { 0, ortl::CaptureCommand::record }, { 5000, ortl::CaptureCommand::release } } },
        PressCase { "padTap200", ortl::CaptureState::pad, 5000, 0, 200, { { 200, ortl::CaptureCommand::stop } } },
        PressCase { "loopTap200", ortl::CaptureState::loop, 5000, 30, 200, { { 200, ortl::CaptureCommand::stop } } },
        PressCase { "loopTap349", ortl::CaptureState::loop, 5000, 0, 349, { { 349, ortl::CaptureCommand::stop } } },
        PressCase {
            "padTap349TickAt330", ortl::CaptureState::pad, 5000, 0, 349, { { 349, ortl::CaptureCommand::stop } } },
        PressCase {
            "recordingTap100", ortl::CaptureState::recording, 5000, 0, 100, { { 100, ortl::CaptureCommand::stop } } },
        PressCase { "padHold400",
                    ortl::CaptureState::pad,
                    5000,
                    0,
                    400,
                    { { 363, ortl::CaptureCommand::record }, { 400, ortl::CaptureCommand::release } } },
        PressCase { "loopHold400TickAt350",
                    ortl::CaptureState::loop,
                    5000,
                    20,
                    400,
                    { { 350, ortl::CaptureCommand::record }, { 400, ortl::CaptureCommand::release } } },
        PressCase { "loopHold400TickAt349",
                    ortl::CaptureState::loop,
                    5000,
                    19,
                    400,
                    { { 382, ortl::CaptureCommand::record }, { 400, ortl::CaptureCommand::release } } },
        PressCase { "loopHold2000",
                    ortl::CaptureState::loop,
                    5000,
                    1,
                    2000,
                    { { 364, ortl::CaptureCommand::record }, { 2000, ortl::CaptureCommand::release } } },
        PressCase { "loopRelease350", ortl::CaptureState::loop, 5000, 0, 350, {} },
        PressCase { "padRelease355", ortl::CaptureState::pad, 5000, 0, 355, {} },
        PressCase { "padRelease362", ortl::CaptureState::pad, 5000, 0, 362, {} },
        PressCase {
            "counterWrapTap", ortl::CaptureState::pad, 0xFFFFFF80u, 0, 300, { { 300, ortl::CaptureCommand::stop } } },
        PressCase { "counterWrapHold",
                    ortl::CaptureState::loop,
                    0xFFFFFF80u,
                    0,
                    400,
                    { { 363, ortl::CaptureCommand::record }, { 400, ortl::CaptureCommand::release } } }),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a single click without modifiers. The current and mouse-down positions and times are
// equal, so the event describes a press that has not moved, and the same component serves as both
// target and originator.
juce::MouseEvent mouseAt(juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             { 20.0f, 20.0f },
             juce::ModifierKeys(),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &c,
             &c,
             now,
             { 20.0f, 20.0f },
             now,
             1,
             false };
}

TEST(CaptureButton, MouseHandlersOnAnIdleLooper)
{
    TesselProcessor proc;
    // No showForTest here: a new processor's looper has to start out idle for the press to post
    // record.
    auto& capture = proc.engine.capture();
    CaptureButton button(proc);
    // The event position (20, 20) then lies inside the button, about 28 units from its centre at
    // (40, 40).
    button.setBounds(0, 0, 80, 80);

    button.mouseDown(mouseAt(button));
    // Taking record here frees the slot, so the next check sees only what mouseUp posts.
    EXPECT_EQ(capture.takeCommand(), ortl::CaptureCommand::record);
    button.mouseUp(mouseAt(button));
    EXPECT_EQ(capture.takeCommand(), ortl::CaptureCommand::release);
}

TEST(CaptureButton, MouseHandlersTapOnAPlayingLooper)
{
    TesselProcessor proc;
    auto& capture = proc.engine.capture();
    capture.showForTest(ortl::CaptureState::loop, 0.0f);
    CaptureButton button(proc);
    button.setBounds(0, 0, 80, 80);

    button.mouseDown(mouseAt(button));
    // On a playing looper the press alone must not post anything, since it is not yet known
    // whether it will be a tap, which stops, or a hold, which records. pendingCommand looks
    // without taking.
    EXPECT_EQ(capture.pendingCommand(), ortl::CaptureCommand::none);
    button.mouseUp(mouseAt(button)); // well within the 349 ms of a tap
    EXPECT_EQ(capture.takeCommand(), ortl::CaptureCommand::stop);
}

// A command the audio thread has not taken yet is replaced by the newer one.
TEST(CaptureButton, NewerCommandReplacesAPendingOne)
{
    TesselProcessor proc;
    auto& capture = proc.engine.capture();
    CaptureButton button(proc);
    button.pressAt(1000);
    // Nothing is taken between the press and this release, so record is still waiting when release
    // is posted 100 ms later. The button and the looper share one slot, not a queue.
    button.releaseAt(1100);
    EXPECT_EQ(capture.pendingCommand(), ortl::CaptureCommand::release);
}

TEST(CaptureButton, TimerAndPulse)
{
    TesselProcessor proc;
    CaptureButton button(proc);
    // The timer has to run from construction, since without ticks a hold would never turn into a
    // recording.
    EXPECT_TRUE(button.isTimerRunning());
    EXPECT_EQ(button.getTimerInterval(), 33);
    EXPECT_FLOAT_EQ(button.getPulsePhase(), 0.0f);
    for (int i = 0; i < 10; ++i)
        button.tickAt((juce::uint32)i * 33);
    // Each tick adds 0.35 to the phase, so ten give 3.5, still below one full turn. The tolerance
    // allows for the rounding of ten float additions.
    EXPECT_NEAR(button.getPulsePhase(), 3.5f, 1.0e-5f);
}

// A 100 x 100 button: circle of diameter 92 centred at (50, 50), progress arc
// of radius 41 and width 3, label 15.64 px high across the middle.
struct Painted
{
    TesselProcessor proc;
    // The button is built from proc, so proc must be declared first; it is then also destroyed
    // after the button.
    CaptureButton button { proc };

    Painted() { button.setBounds(0, 0, 100, 100); }

    // Calls paint directly on a transparent image, so no window is needed and pixels the button
    // leaves alone keep an alpha of 0.
    juce::Image render()
    {
        auto img = blank(100, 100);
        juce::Graphics g(img);
        button.paint(g);
        return img;
    }

    // Angle 0 points up and grows clockwise, as JUCE's arcs do. Image y grows downwards, hence the
    // minus before the cosine. Radius 25 at angle 0 gives pixel (50, 25); radius 41 at a quarter
    // turn gives (91, 50).
    static juce::Colour at(const juce::Image& img, float radius, float angle)
    {
        return img.getPixelAt((int)std::floor(50.0f + radius * std::sin(angle)),
                              (int)std::floor(50.0f - radius * std::cos(angle)));
    }
};

// Counts pixels close to the given colour in an 80 x 24 box around the label. Blended glyph edges
// mostly fall outside the tolerance of 10, and glyph shapes vary with the installed font, so
// callers compare the result with a low minimum, not an exact number.
int countInLabelArea(const juce::Image& img, juce::Colour colour)
{
    int n = 0;
    for (int y = 38; y < 62; ++y)
        for (int x = 10; x < 90; ++x)
            n += near(img.getPixelAt(x, y), colour, 10) ? 1 : 0;
    return n;
}

TEST(CaptureButton, PaintIdle)
{
    Painted p;
    p.proc.engine.capture().showForTest(ortl::CaptureState::idle,
                                        1.0f); // progress kept from the last playback; not shown when idle
    const auto img = p.render();
    const auto face = TesselColours::cream.brighter(0.1f);
    EXPECT_TRUE(near(Painted::at(img, 25.0f, 0.0f), face, 2));
    // Radius 40.5 lies in the band from 39.5 to 42.5 that the arc would cover, so finding the
    // plain face colour proves that nothing was drawn there.
    EXPECT_TRUE(near(Painted::at(img, 40.5f, 0.0f), face, 2)); // no progress arc
    EXPECT_TRUE(near(Painted::at(img, 40.5f, 2.0f), face, 2));
    EXPECT_TRUE(near(img.getPixelAt(50, 5), TesselColours::brown, 2));                               // rim
    EXPECT_TRUE(near(img.getPixelAt(50, 97), juce::Colours::black.withAlpha((juce::uint8)0x33), 3)); // shadow
    // The circle spans 4 to 96 on both axes, so y = 2 and x = 3 lie just outside it. Both are
    // empty although y = 97 is shaded, which means the shadow is shifted downwards and does not
    // surround the button.
    EXPECT_EQ(img.getPixelAt(50, 2).getAlpha(), 0);
    EXPECT_EQ(img.getPixelAt(3, 50).getAlpha(), 0);
    EXPECT_GT(countInLabelArea(img, TesselColours::brown), 40); // "CAPTURE"
}

TEST(CaptureButton, PaintPadAndLoopWithProgress)
{
    // The loop state appears twice so that a complete ring is checked as well as a quarter; pad
    // and loop differ in their module colour.
    const struct
    {
        int state;
        juce::Colour face;
        float progress;
    } cases[] = {
        { ortl::CaptureState::pad, TesselColours::module(3), 0.25f },
        { ortl::CaptureState::loop, TesselColours::module(2), 0.25f },
        { ortl::CaptureState::loop, TesselColours::module(2), 1.0f },
    };
    for (const auto& c : cases)
    {
        Painted p;
        p.proc.engine.capture().showForTest(c.state, c.progress);
        const auto img = p.render();
        // The arc is translucent white, 0xD9 or about 85 % opaque, so the expected pixel is that
        // white blended over the face, not pure white.
        const auto arc = c.face.overlaidWith(juce::Colours::white.withAlpha((juce::uint8)0xD9));
        EXPECT_TRUE(near(Painted::at(img, 25.0f, 0.0f), c.face, 2)) << c.state;
        EXPECT_TRUE(near(img.getPixelAt(50, 5), c.face.darker(0.4f), 2)) << c.state; // rim
        for (float f : { 0.05f, 0.125f, 0.2f, 0.4f, 0.6f, 0.9f })
        {
            // The sampled fractions stay clear of the arc's two ends, where antialiasing would
            // blend the colours. At progress 0.25 the samples 0.05, 0.125 and 0.2 are covered and
            // the rest bare; at 1.0 all six are covered.
            const bool drawn = f < c.progress;
            EXPECT_TRUE(near(Painted::at(img, 41.0f, f * twoPi), drawn ? arc : c.face, 2)) << c.state << " at " << f;
        }
        EXPECT_GT(countInLabelArea(img, juce::Colours::white), 30) << c.state; // "PAD" / "LOOP"
    }
}

TEST(CaptureButton, PaintRecordingPulses)
{
    Painted p;
    p.proc.engine.capture().showForTest(ortl::CaptureState::recording, 0.5f);
    const juce::Colour rec(0xFFE8322F);
    float lowest = 1.0f, highest = 0.0f;
    // Each frame is painted before its tick, so the first one shows phase 0, with the brightness
    // factor at 0.85. Forty steps of 0.35 make about 14 radians, more than two pulses, so both
    // extremes are passed.
    for (int tick = 0; tick < 40; ++tick)
    {
        const auto img = p.render();
        // The factor swings between 0.70 and 1.00. The phase is read after render, which works
        // because only tickAt advances it.
        const auto face = rec.withMultipliedBrightness(0.85f + 0.15f * std::sin(p.button.getPulsePhase()));
        const auto pixel = Painted::at(img, 25.0f, 0.0f);
        ASSERT_TRUE(near(pixel, face, 2)) << "tick " << tick;
        ASSERT_TRUE(near(img.getPixelAt(50, 5), face.darker(0.4f), 2)) << "tick " << tick;
        lowest = juce::jmin(lowest, pixel.getBrightness());
        highest = juce::jmax(highest, pixel.getBrightness());
        p.button.tickAt((juce::uint32)tick * 33);
    }
    // The red's brightness is 232 / 255 = 0.91, and 0.70 of that is 0.64. Steps of 0.35 never miss
    // a peak by more than 0.175, which costs well under the 0.01 allowed.
    EXPECT_NEAR(lowest, 0.64f, 0.01f);
    EXPECT_NEAR(highest, 0.91f, 0.01f);
    const auto img = p.render();
    EXPECT_GT(countInLabelArea(img, juce::Colours::white), 30);              // "REC"
    EXPECT_GT(Painted::at(img, 41.0f, 0.25f * twoPi).getBrightness(), 0.9f); // arc to half
    // Progress 0.5 leaves three quarters of a turn bare. The bare face never exceeds 0.91, whereas
    // the arc's white lifts even the darkest pulse to about 0.95, so 0.92 separates the two.
    EXPECT_LT(Painted::at(img, 41.0f, 0.75f * twoPi).getBrightness(), 0.92f);
}

// The tests below that use solid(963, 232) rely on this size for their scaling sums.
TEST(OrloStudioLogo, ResourceIs963By232)
{
    const auto image =
        juce::ImageCache::getFromMemory(OrloLogoData::studio_logo_png, OrloLogoData::studio_logo_pngSize);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 963);
    EXPECT_EQ(image.getHeight(), 232);
}

// A plain colour makes the drawn rectangle's edges easy to find by sampling single pixels.
juce::Image solid(int w, int h, juce::Colour c)
{
    auto img = blank(w, h);
    img.clear(img.getBounds(), c);
    return img;
}

// The image takes the component's size, so setBounds must come before this call.
juce::Image render(OrloStudioLogo& logo)
{
    auto img = blank(logo.getWidth(), logo.getHeight());
    juce::Graphics g(img);
    logo.paint(g);
    return img;
}

TEST(OrloStudioLogo, ImageFittedIntoThePlate)
{
    OrloStudioLogo logo;
    EXPECT_FLOAT_EQ(logo.heightFraction, 0.052f);
    EXPECT_TRUE(logo.margin);
    logo.setBounds(0, 0, 256, 72);
    logo.image = solid(963, 232, juce::Colours::red);

    // area 241.6 x 57.6 inset by 7.2; the height limits the scale
    const auto dest = logo.imageBounds();
    // The margin is 7.2, a tenth of the height. Fitting by height gives a width of 963 * 57.6 /
    // 232 = 239.1, which is under 241.6, so the image is centred with 1.25 spare on each side and
    // starts at x = 8.45.
    const float w = 963.0f * 57.6f / 232.0f;
    EXPECT_NEAR(dest.getX(), 7.2f + (241.6f - w) / 2.0f, 1.0e-3f);
    EXPECT_NEAR(dest.getY(), 7.2f, 1.0e-3f);
    EXPECT_NEAR(dest.getWidth(), w, 1.0e-3f);
    EXPECT_NEAR(dest.getHeight(), 57.6f, 1.0e-3f);

    const auto img = render(logo);
    const juce::Colour plate(0xE0141110);
    EXPECT_TRUE(near(img.getPixelAt(128, 36), juce::Colours::red, 2));
    // The image covers x from 8.45 to 247.55 and y from 7.2 to 64.8, so 9 and 246 are wholly red
    // columns, while the samples at 6, 249, 3 and 66 fall on the plate.
    EXPECT_TRUE(near(img.getPixelAt(9, 36), juce::Colours::red, 2));
    EXPECT_TRUE(near(img.getPixelAt(246, 36), juce::Colours::red, 2));
    EXPECT_TRUE(near(img.getPixelAt(128, 8), juce::Colours::red, 2));
    EXPECT_TRUE(near(img.getPixelAt(128, 3), plate, 2));
    EXPECT_TRUE(near(img.getPixelAt(6, 36), plate, 2));
    EXPECT_TRUE(near(img.getPixelAt(249, 36), plate, 2));
    EXPECT_TRUE(near(img.getPixelAt(128, 66), plate, 2));
}

// Corner size 0.18 h = 12.96: the plate leaves r² (1 - π/4) = 36.05 px
// uncovered in each 13 x 13 corner box.
TEST(OrloStudioLogo, PlateCorners)
{
    OrloStudioLogo logo;
    logo.setBounds(0, 0, 256, 72);
    EXPECT_TRUE(logo.imageBounds().isEmpty()); // no image: only the plate
    const auto img = render(logo);
    for (const auto& corner :
         { juce::Point<int>(0, 0), juce::Point<int>(243, 0), juce::Point<int>(0, 59), juce::Point<int>(243, 59) })
    {
        double covered = 0.0;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x)
                covered += img.getPixelAt(corner.x + x, corner.y + y).getAlpha() / (double)0xE0;
        // Each pixel adds its share of the plate's alpha, so whole pixels count 1 and edge pixels
        // a fraction. The expected sum is 169 - 36.05 = 132.95 for each corner; the tolerance of 2
        // takes up differences in antialiasing.
        EXPECT_NEAR(covered, 169.0 - 12.96 * 12.96 * (1.0 - juce::MathConstants<double>::pi / 4.0), 2.0);
    }
    EXPECT_TRUE(near(img.getPixelAt(128, 36), juce::Colour(0xE0141110), 2));
}

TEST(OrloStudioLogo, WithoutMarginUsesTheWholeComponent)
{
    OrloStudioLogo logo;
    logo.margin = false;
    logo.setBounds(0, 0, 256, 72);
    logo.image = solid(963, 232, juce::Colours::red);
    const auto dest = logo.imageBounds();
    // This gives 61.7, so about 5.2 rows stay free above and below the image. That is why row 1 is
    // expected to be transparent.
    const float h = 232.0f * 256.0f / 963.0f; // the width limits the scale
    EXPECT_NEAR(dest.getX(), 0.0f, 1.0e-3f);
    EXPECT_NEAR(dest.getWidth(), 256.0f, 1.0e-3f);
    EXPECT_NEAR(dest.getY(), (72.0f - h) / 2.0f, 1.0e-3f);
    EXPECT_NEAR(dest.getHeight(), h, 1.0e-3f);

    const auto img = render(logo);
    EXPECT_EQ(img.getPixelAt(128, 1).getAlpha(), 0); // no plate
    EXPECT_TRUE(near(img.getPixelAt(1, 36), juce::Colours::red, 2));
}

TEST(OrloStudioLogo, RealLogoDrawsInk)
{
    OrloStudioLogo logo;
    logo.setBounds(0, 0, 256, 72);
    logo.image = juce::ImageCache::getFromMemory(OrloLogoData::studio_logo_png, OrloLogoData::studio_logo_pngSize);
    const auto img = render(logo);
    int light = 0;
    for (int y = 8; y < 64; ++y)
        for (int x = 8; x < 248; ++x)
            light += img.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT(light, 500);
}
} // namespace
