// The palette, the fonts and every drawing override of TesselLookAndFeel,
// checked on pixels rendered into software images.
#include "PixelTestSupport.h"
#include "TesselLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

using pixeltest::blank;
using pixeltest::near;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// The knob geometry used by most knob tests: 160 x 160 at (20, 20) in a
// 200 x 200 image, so that the marker and the stroke beyond the bounds show.
struct Knob
{
    // With these values d is 154, r is 77, the track radius is 75 and k is 55.44, all about the
    // centre (100, 100). The probes below are written as fractions of these, so changing one
    // constant moves them together. The 20 pixel margin matters because the gesture marker reaches
    // about 85 from the centre, past the 80 of the knob's own box.
    static constexpr int image = 200, offset = 20, size = 160;
    // Angles are in radians, clockwise from twelve o'clock. The sweep is 1.5 pi, so position 0.5
    // falls at angle 0, and a quarter turn centred on pi, at the bottom, holds no track. Several
    // tests probe that gap.
    static constexpr float start = -0.75f * pi, end = 0.75f * pi;
    // The 6 taken off the size leaves 3 pixels on each side between the knob's outer circle and
    // the bounds given to the drawing call.
    static constexpr float d = size - 6.0f, r = d / 2.0f, cx = image / 2.0f, cy = image / 2.0f;
    static constexpr float track = r - 2.0f, k = 0.72f * r;

    // The pixel containing the point at a radius along an angle (0 at twelve o'clock, clockwise).
    static juce::Colour at(const juce::Image& img, float radius, float angle)
    {
        // Sine goes with x and cosine with y because the angle starts at twelve o'clock; the
        // cosine is subtracted because image rows grow downwards. Radius 75 at angle 0 reads pixel
        // (100, 25). Coordinates outside the image read as transparent black.
        return img.getPixelAt((int)std::floor(cx + radius * std::sin(angle)),
                              (int)std::floor(cy - radius * std::cos(angle)));
    }
};

// Renders one knob on a fresh blank image, so nothing carries over between calls except the
// slider's properties. The position is handed straight to the drawing call as a proportion from 0
// to 1; the slider's own value is not set here, so a test changes the look only through pos and
// the properties.
juce::Image drawKnob(TesselLookAndFeel& lnf, juce::Slider& slider, float pos)
{
    auto img = blank(Knob::image, Knob::image);
    juce::Graphics g(img);
    lnf.drawRotarySlider(g, Knob::offset, Knob::offset, Knob::size, Knob::size, pos, Knob::start, Knob::end, slider);
    return img;
}

// The most opaque pixel: inside a glyph it carries the text colour unblended.
juce::Colour strongest(const juce::Image& img)
{
    // A default colour is fully transparent, so an image without ink returns transparent black.
    // The comparison is strict, so among equally opaque pixels the first in row order wins.
    juce::Colour best;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt(x, y).getAlpha() > best.getAlpha())
                best = img.getPixelAt(x, y);
    return best;
}

int countPixels(const juce::Image& img, std::function<bool(juce::Colour)> pred)
{
    // Visits each pixel once, so the result lies between 0 and width times height. The predicate
    // gets the colour with its alpha, which lets callers count ink on a transparent image.
    int n = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            n += pred(img.getPixelAt(x, y)) ? 1 : 0;
    return n;
}
} // namespace

TEST(TesselColours, PaletteValues)
{
    // Compared as full ARGB words, so the leading FF also pins each palette colour as opaque.
    EXPECT_EQ(TesselColours::cream.getARGB(), 0xFFF4E8D2u);
    EXPECT_EQ(TesselColours::cream2.getARGB(), 0xFFE8D7B9u);
    EXPECT_EQ(TesselColours::brown.getARGB(), 0xFF3A281Eu);
    EXPECT_EQ(TesselColours::brown2.getARGB(), 0xFF7A5A44u);
    EXPECT_EQ(TesselColours::orange.getARGB(), 0xFFEE7A2Cu);
    EXPECT_EQ(TesselColours::purple.getARGB(), 0xFF8A55C8u);
}

TEST(TesselColours, ModuleColours)
{
    // Indexed by module number from 0 to 3. The first and last values return further down as the
    // "col" and "arc" property strings of the button and knob tests, and the third as the arc of
    // the panel knob.
    const juce::uint32 expected[] = { 0xFFE2463A, 0xFFF0A92C, 0xFF35A26A, 0xFF3A78D6 };
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ(TesselColours::module(m).getARGB(), expected[m]) << "module " << m;
}

TEST(Fonts, BoldAndPlainAtTheirHeight)
{
    // A fractional height is used for the plain font, so rounding to whole points would show up as
    // 13 or 12 instead of 12.5.
    const auto bold = boldFont(14.0f), plain = plainFont(12.5f);
    EXPECT_FLOAT_EQ(bold.getHeight(), 14.0f);
    EXPECT_TRUE(bold.isBold());
    EXPECT_FLOAT_EQ(plain.getHeight(), 12.5f);
    EXPECT_FALSE(plain.isBold());
    EXPECT_FALSE(plain.isItalic());
}

// Without a usable font every text silently renders blank: measure and draw.
TEST(Fonts, TextHasWidthAndInk)
{
    for (const auto& font : { boldFont(14.0f), plainFont(14.0f) })
    {
        // The limits are wide because glyph widths depend on the typeface available: for seven
        // letters, 30 to 120 pixels means roughly 4 to 17 per letter. An empty or substituted font
        // with zero advances fails the lower limit.
        const float w = font.getStringWidthFloat("CAPTURE");
        EXPECT_GT(w, 30.0f);
        EXPECT_LT(w, 120.0f);
        // Two words and a space should measure at least about twice one word; the factor 1.9
        // leaves room for small spacing differences while still catching a width that does not
        // grow with the text.
        EXPECT_GT(font.getStringWidthFloat("CAPTURE CAPTURE"), 1.9f * w);

        // The image is wider than the 120 pixel limit above, so a word of permitted width is not
        // cut off. The inner block ends the Graphics object before the pixels are counted.
        auto img = blank(160, 30);
        {
            juce::Graphics g(img);
            g.setFont(font);
            g.setColour(juce::Colours::black);
            g.drawText("CAPTURE", img.getBounds(), juce::Justification::centred, false);
        }
        // Counts only pixels more than half opaque, so a faint smear of antialiasing is not enough
        // to pass as readable text.
        EXPECT_GT(countPixels(img, [](juce::Colour c) { return c.getAlpha() > 128; }), 40);
    }
    // Different widths at the same height show that the bold style reaches the glyphs themselves
    // and is not merely a flag on the font object.
    EXPECT_GT(boldFont(14.0f).getStringWidthFloat("CAPTURE"), plainFont(14.0f).getStringWidthFloat("CAPTURE"));
}

TEST(TesselLookAndFeel, ColourSettings)
{
    TesselLookAndFeel lnf;
    const struct
    {
        int id;
        juce::Colour colour;
        const char* name;
    } cases[] = {
        { juce::PopupMenu::backgroundColourId, TesselColours::cream, "menu background" },
        { juce::PopupMenu::textColourId, TesselColours::brown, "menu text" },
        { juce::PopupMenu::highlightedBackgroundColourId, TesselColours::orange, "menu highlight" },
        { juce::PopupMenu::highlightedTextColourId, juce::Colours::white, "menu highlighted text" },
        { juce::ComboBox::textColourId, TesselColours::brown, "combo text" },
        { juce::BubbleComponent::backgroundColourId, TesselColours::brown, "bubble background" },
        { juce::BubbleComponent::outlineColourId, TesselColours::brown, "bubble outline" },
        { juce::TooltipWindow::textColourId, TesselColours::cream, "tooltip text" },
        { juce::Label::textColourId, TesselColours::brown, "label text" },
    };
    // Looked up on the look-and-feel itself with no component involved, so only its own colour
    // table is tested. The name in the message identifies the failing row, since the ids are plain
    // integers.
    for (const auto& c : cases)
        EXPECT_EQ(lnf.findColour(c.id).getARGB(), c.colour.getARGB()) << c.name;
}

TEST(TesselLookAndFeel, Fonts)
{
    TesselLookAndFeel lnf;
    juce::TextButton button("ON");
    const struct
    {
        // The expected heights follow 0.55 times the button height, capped at 14. A height of 25
        // gives 13.75, still below the cap, while 26 would give 14.3 and is held at 14, so these
        // two rows pin the point where the cap takes over.
        int height;
        float font;
    } cases[] = { { 10, 5.5f }, { 20, 11.0f }, { 25, 13.75f }, { 26, 14.0f }, { 60, 14.0f } };
    for (const auto& c : cases)
    {
        const auto f = lnf.getTextButtonFont(button, c.height);
        EXPECT_NEAR(f.getHeight(), c.font, 1.0e-4f) << "button height " << c.height;
        EXPECT_TRUE(f.isBold());
    }

    juce::ComboBox box;
    EXPECT_FLOAT_EQ(lnf.getComboBoxFont(box).getHeight(), 14.0f);
    EXPECT_TRUE(lnf.getComboBoxFont(box).isBold());
}

TEST(TesselLookAndFeel, ComboBoxTextPosition)
{
    TesselLookAndFeel lnf;
    juce::ComboBox box;
    box.setBounds(0, 0, 200, 30);
    juce::Label label;
    lnf.positionComboBoxText(box, label);
    // For a 200 x 30 box the label starts at x 8 and ends at 178, leaving 22 pixels on the right
    // for the arrow, which the next test finds at x 182. One pixel stays free above and below for
    // the outline.
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(8, 1, 170, 28));
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 14.0f);
    EXPECT_TRUE(label.getFont().isBold());
}

TEST(TesselLookAndFeel, ComboBoxFaceOutlineAndArrow)
{
    TesselLookAndFeel lnf;
    juce::ComboBox box;
    // Only the pressed flag varies between calls. The button rectangle passed is the whole box, so
    // the arrow's place has to come from the box width and not from that rectangle.
    const auto draw = [&](bool down)
    {
        auto img = blank(200, 30);
        juce::Graphics g(img);
        lnf.drawComboBox(g, 200, 30, down, 0, 0, 200, 30, box);
        return img;
    };
    const auto img = draw(false);
    // The face is probed at the middle, where neither outline nor arrow reaches. The two probes at
    // x 182 together show an arrow pointing down: orange at row 13, plain face again at row 20.
    EXPECT_TRUE(near(img.getPixelAt(100, 15), TesselColours::cream.brighter(0.15f), 1));
    EXPECT_TRUE(near(img.getPixelAt(182, 13), TesselColours::orange, 1));                // inside the arrow
    EXPECT_TRUE(near(img.getPixelAt(182, 20), TesselColours::cream.brighter(0.15f), 1)); // below its tip
    EXPECT_TRUE(near(img.getPixelAt(0, 0), juce::Colours::transparentBlack, 0));         // rounded corner
    // The outline blends with what lies beneath it, so no exact colour is expected here: the pixel
    // must carry some ink and must differ from the face.
    EXPECT_GT(img.getPixelAt(100, 1).getAlpha(), 0x20);                                  // outline along the top
    EXPECT_NE(img.getPixelAt(100, 1).getARGB(), img.getPixelAt(100, 15).getARGB());

    // A pressed box has to look exactly like a released one, compared pixel by pixel. ASSERT ends
    // the test at the first difference instead of reporting up to 6000 of them.
    const auto downImg = draw(true);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(img.getPixelAt(x, y).getARGB(), downImg.getPixelAt(x, y).getARGB());
}

// One row of the button table: the state to draw and the two colours it must produce. The overlay
// for a pressed button is added by the test, so face holds the same value for pressed and released
// rows of one state.
struct ButtonCase
{
    // Also used as the suffix of the generated test name, so it must be unique in the table and
    // contain only letters, digits and underscores.
    const char* name;
    bool panel, on, highlighted, down;
    const char* col;   // "col" property, nullptr for none
    juce::Colour face; // expected face in the pill, before a press overlay
    juce::Colour text; // expected text colour
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ButtonCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.name;
}

class ButtonStyle : public ::testing::TestWithParam<ButtonCase>
{
};

// Draws background and text into two separate images. The face colour can then be read without ink
// on it, and the text colour without a face blended beneath it.
TEST_P(ButtonStyle, FaceAndText)
{
    const auto& c = GetParam();
    TesselLookAndFeel lnf;
    juce::TextButton button("W");
    button.setBounds(0, 0, 120, 28);
    button.setToggleState(c.on, juce::dontSendNotification);
    // "panel" is set in each case, even when false, but "col" is left out entirely for a null
    // pointer, so those rows exercise the fallback for an absent property.
    button.getProperties().set("panel", c.panel);
    if (c.col != nullptr)
        button.getProperties().set("col", c.col);

    auto face = blank(120, 28);
    {
        juce::Graphics g(face);
        // Green appears in none of the expected faces, so a drawing that took its colour from this
        // argument instead of from the properties would fail.
        lnf.drawButtonBackground(g, button, juce::Colours::green, c.highlighted, c.down);
    }
    // A press lays black at alpha 0x1A, about a tenth, over the face: white drops to about 229 per
    // channel. Over the translucent panel face it raises the alpha instead, from 33 to about 56.
    const auto expected = c.down ? c.face.overlaidWith(juce::Colours::black.withAlpha((juce::uint8)0x1A)) : c.face;
    EXPECT_TRUE(near(face.getPixelAt(20, 14), expected, 2)) << "face";
    EXPECT_TRUE(near(face.getPixelAt(0, 0), juce::Colours::transparentBlack, 0)) << "pill corner";

    auto text = blank(120, 28);
    {
        juce::Graphics g(text);
        lnf.drawButtonText(g, button, c.highlighted, c.down);
    }
    // Edge pixels of a glyph are partly transparent, so the most opaque pixel is the one to
    // compare. The count that follows rules out an image with no ink at all.
    EXPECT_TRUE(near(strongest(text), c.text, 2)) << "text";
    EXPECT_EQ(countPixels(text, [](juce::Colour p) { return p.getAlpha() > 0; }) > 0, true);
    // "W" is centred: no ink in the outer quarters
    for (int y = 0; y < 28; ++y)
        for (int x : { 0, 10, 25, 95, 110, 119 })
            ASSERT_EQ(text.getPixelAt(x, y).getAlpha(), 0) << "x " << x;
}

// The same colour as the "ffe2463a" string in the cases below, so the expected faces and texts can
// be derived from it with darker().
const juce::Colour red { 0xFFE2463A };
// Alpha 0x21 is 33 of 255, about 13 percent; the highlighted variant below uses 0x33, or 20
// percent.
const juce::Colour black21 = juce::Colours::black.withAlpha((juce::uint8)0x21);
const juce::Colour black33 = juce::Colours::black.withAlpha((juce::uint8)0x33);

// The rows cover both styles in both toggle states. On a panel, "on" gives a white face with
// darkened module colour for the text; on the strip it gives a coloured face with white text.
// Highlighting changes the face only of buttons that are off: "stripOnDown" is highlighted too,
// yet still expects the plain colour under the press overlay. Rows without a colour expect orange
// in its place.
INSTANTIATE_TEST_SUITE_P(
    TesselLookAndFeel, ButtonStyle,
    ::testing::Values(
        ButtonCase { "panelOn", true, true, false, false, "ffe2463a", juce::Colours::white, red.darker(0.25f) },
        ButtonCase { "panelOnDown", true, true, false, true, "ffe2463a", juce::Colours::white, red.darker(0.25f) },
        ButtonCase { "panelOff", true, false, false, false, "ffe2463a", black21, juce::Colours::white },
        ButtonCase { "panelOffHighlighted", true, false, true, false, "ffe2463a", black33, juce::Colours::white },
        ButtonCase { "panelOffDown", true, false, false, true, "ffe2463a", black21, juce::Colours::white },
        ButtonCase { "panelOnNoColour", true, true, false, false, nullptr, juce::Colours::white,
                     TesselColours::orange.darker(0.25f) },
        ButtonCase { "stripOn", false, true, false, false, "ffe2463a", red, juce::Colours::white },
        ButtonCase { "stripOnNoColour", false, true, false, false, nullptr, TesselColours::orange,
                     juce::Colours::white },
        ButtonCase { "stripOnDown", false, true, true, true, "ff3a78d6", juce::Colour(0xFF3A78D6),
                     juce::Colours::white },
        ButtonCase { "stripOff", false, false, false, false, "ffe2463a", TesselColours::cream.brighter(0.1f),
                     TesselColours::brown },
        ButtonCase { "stripOffHighlighted", false, false, true, false, nullptr, TesselColours::cream.brighter(0.25f),
                     TesselColours::brown },
        ButtonCase { "stripOffDown", false, false, false, true, nullptr, TesselColours::cream.brighter(0.1f),
                     TesselColours::brown }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TesselLookAndFeel, ButtonOutlines)
{
    TesselLookAndFeel lnf;
    juce::TextButton button;
    button.setBounds(0, 0, 120, 28);
    button.getProperties().set("col", "ffe2463a");
    // Reuses one button, so both properties that select the style are set again on each call;
    // "col" stays red throughout. Highlighted and down are false, which keeps the press overlay
    // out of the edge colours.
    const auto edge = [&](bool panel, bool on)
    {
        button.getProperties().set("panel", panel);
        button.setToggleState(on, juce::dontSendNotification);
        auto img = blank(120, 28);
        juce::Graphics g(img);
        lnf.drawButtonBackground(g, button, {}, false, false);
        return img;
    };
    // strip, on: the outline, darker than the face, reaches above the face (row 0)
    auto img = edge(false, true);
    EXPECT_GT(img.getPixelAt(60, 0).getAlpha(), 100);
    // Row 0 is only partly covered by the outline, so the alpha is forced to opaque and the colour
    // alone is compared. The check before it makes sure there is enough ink for that colour to
    // mean something.
    EXPECT_TRUE(near(img.getPixelAt(60, 0).withAlpha(1.0f), red.darker(0.3f), 2));
    img = edge(false, false);
    EXPECT_TRUE(near(img.getPixelAt(60, 0).withAlpha(1.0f), TesselColours::brown, 5)); // alpha 0x59, unpremultiplied
    // panel, on: the inner shade sits one pixel lower, along the bottom edge
    img = edge(true, true);
    // Transparent black also has brightness 0, so this check would pass on an empty pixel; the
    // alpha check after it is what proves a shade was drawn.
    EXPECT_LT(img.getPixelAt(60, 27).getBrightness(), 0.5f);
    EXPECT_GT(img.getPixelAt(60, 27).getAlpha(), 0);
    EXPECT_TRUE(near(img.getPixelAt(60, 2), juce::Colours::white, 40));
}

TEST(TesselLookAndFeel, KnobArcColourFromProperty)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    // At position 1 the value arc covers the whole track, so both twelve o'clock and a point just
    // before the end must show the arc colour.
    auto img = drawKnob(lnf, slider, 1.0f);
    EXPECT_TRUE(near(Knob::at(img, Knob::track, 0.0f), TesselColours::orange, 3));
    EXPECT_TRUE(near(Knob::at(img, Knob::track, Knob::end - 0.1f), TesselColours::orange, 3));

    // Set on the same slider between two drawings: the property has to be read at each drawing,
    // not remembered from the first.
    slider.getProperties().set("arc", "ffe2463a");
    img = drawKnob(lnf, slider, 1.0f);
    EXPECT_TRUE(near(Knob::at(img, Knob::track, 0.0f), red, 3));
}

TEST(TesselLookAndFeel, KnobValueArcEndsAtTheValue)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    const auto img = drawKnob(lnf, slider, 0.5f); // value at twelve o'clock
    const auto trackColour = TesselColours::cream2.darker(0.15f);
    // An offset of 0.3 radians at radius 75 is about 22 pixels, well clear of the arc's end even
    // if that end is rounded by half the stroke width, about 6 pixels.
    EXPECT_TRUE(near(Knob::at(img, Knob::track, -0.3f), TesselColours::orange, 3));
    EXPECT_TRUE(near(Knob::at(img, Knob::track, 0.3f), trackColour, 3));
    EXPECT_TRUE(near(Knob::at(img, Knob::track, Knob::end - 0.05f), trackColour, 3));
    // nothing beyond the end of the track
    EXPECT_EQ(Knob::at(img, Knob::track, pi).getAlpha(), 0);
}

TEST(TesselLookAndFeel, KnobAtZeroStillShowsADot)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    const auto img = drawKnob(lnf, slider, 0.0f);
    // The value arc has no length at position 0, yet its colour must still appear at the start of
    // the track. The second probe, about 22 pixels further on, must already be bare track, so the
    // dot stays small.
    EXPECT_TRUE(near(Knob::at(img, Knob::track, Knob::start), TesselColours::orange, 3));
    EXPECT_TRUE(near(Knob::at(img, Knob::track, Knob::start + 0.3f), TesselColours::cream2.darker(0.15f), 3));
}

TEST(TesselLookAndFeel, KnobOnPanel)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    slider.getProperties().set("panel", true);
    slider.getProperties().set("arc", "ff35a26a");
    const auto img = drawKnob(lnf, slider, 0.5f);
    // On a panel the roles change: the value arc is white, the track is black at alpha 0x2E, and
    // the "arc" colour shows in the pointer instead. The probe at 0.65 k is close to the middle of
    // the pointer, which position 0.5 aims straight up.
    EXPECT_TRUE(near(Knob::at(img, Knob::track, -0.3f), juce::Colours::white, 3));
    EXPECT_TRUE(near(Knob::at(img, Knob::track, 0.3f), juce::Colours::black.withAlpha((juce::uint8)0x2E), 3));
    // pointer towards the value, in the arc colour darkened
    EXPECT_TRUE(near(Knob::at(img, 0.65f * Knob::k, 0.0f), juce::Colour(0xFF35A26A).darker(0.35f), 3));
}

TEST(TesselLookAndFeel, KnobBodyShadowAndPointer)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    const float pos = 0.8f;
    // Works out to 0.45 pi, or 81 degrees, so the pointer lies almost level to the right. That
    // keeps it away from the vertical axis, where the body and shadow are probed further down.
    const float a = Knob::start + pos * (Knob::end - Knob::start);
    const auto img = drawKnob(lnf, slider, pos);
    // pointer runs from 0.37 k to 0.92 k along the value angle
    EXPECT_TRUE(near(Knob::at(img, 0.45f * Knob::k, a), TesselColours::brown, 3));
    EXPECT_TRUE(near(Knob::at(img, 0.85f * Knob::k, a), TesselColours::brown, 3));
    // Two probes bound the pointer: 0.25 k lies short of its inner end, and the opposite side
    // shows that it does not run through the centre. The wide allowance of 30 demands a clear
    // difference from brown.
    EXPECT_FALSE(near(Knob::at(img, 0.25f * Knob::k, a), TesselColours::brown, 30));
    EXPECT_FALSE(near(Knob::at(img, 0.65f * Knob::k, a + pi), TesselColours::brown, 30));
    // body: brighter cream at the top, cream2 towards the bottom, opaque
    const auto top = Knob::at(img, 0.9f * Knob::k, 0.0f), bottom = Knob::at(img, 0.9f * Knob::k, pi);
    EXPECT_EQ(top.getAlpha(), 255);
    EXPECT_GT(top.getBrightness(), bottom.getBrightness());
    EXPECT_TRUE(near(Knob::at(img, 0.97f * Knob::k, pi), TesselColours::cream2, 6));
    // shadow below the body: 0.04 D lower, translucent black
    const auto shadow = Knob::at(img, Knob::k + 0.02f * Knob::d, pi);
    // The offset of 0.04 D is about 6.2 pixels, so a crescent shows from 55.4 to 61.6 below the
    // centre; the probe at 58.5 sits in its middle, still inside the track's inner edge at 69.2.
    // The same radius at the top must be empty, which proves the shadow is shifted and not merely
    // larger than the body.
    EXPECT_TRUE(near(shadow, juce::Colours::black.withAlpha((juce::uint8)0x38), 4));
    EXPECT_EQ(Knob::at(img, Knob::k + 0.02f * Knob::d, 0.0f).getAlpha(), 0);
}

TEST(TesselLookAndFeel, KnobRecordingRing)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    auto img = drawKnob(lnf, slider, 0.5f);
    // Probed at the bottom gap because radius 78 lies within the track's stroke elsewhere; only
    // there is the pixel empty without the ring.
    EXPECT_EQ(Knob::at(img, Knob::r + 1.0f, pi).getAlpha(), 0);

    slider.getProperties().set("rec", true);
    img = drawKnob(lnf, slider, 0.5f);
    // The four directions include the gap at pi and places over the value arc and the track, so
    // the ring must be a closed circle painted on top of them.
    for (float angle : { 0.0f, 0.5f * pi, pi, 1.5f * pi })
        EXPECT_TRUE(near(Knob::at(img, Knob::r + 1.0f, angle), juce::Colour(0xFFFF2D2D), 8)) << angle;
}

TEST(TesselLookAndFeel, KnobGestureMarker)
{
    TesselLookAndFeel lnf;
    const struct
    {
        const char* name;
        bool set;
        // A position along the sweep from 0 to 1, so 0.5 sits at twelve o'clock. A value of -1 and
        // an absent property both mean that no marker is drawn.
        double gest;
        float angle;
        bool shown;
    } cases[] = {
        { "start", true, 0.0, Knob::start, true },     { "end", true, 1.0, Knob::end, true },
        { "middle", true, 0.5, 0.0f, true },           { "none", true, -1.0, Knob::start, false },
        { "missing", false, 0.0, Knob::start, false },
    };
    for (const auto& c : cases)
    {
        // A new slider for each case keeps a "gest" value from an earlier row out of the "missing"
        // one.
        juce::Slider slider;
        if (c.set)
            slider.getProperties().set("gest", c.gest);
        // Drawn at position 1 so that the track beneath is orange at each probed angle; a hidden
        // marker then leaves a colour far from purple.
        const auto img = drawKnob(lnf, slider, 1.0f);
        const auto centre = Knob::at(img, Knob::track, c.angle);
        EXPECT_EQ(near(centre, TesselColours::purple, 2), c.shown) << c.name;
        if (c.shown)
        {
            // white ring 1.5 px wide around the purple dot of diameter 0.13 D
            const float ring = 0.5f * 0.13f * Knob::d + 0.9f;
            const auto outer = Knob::at(img, Knob::track + ring, c.angle);
            EXPECT_GT(outer.getBrightness(), 0.85f) << c.name;
            EXPECT_LT(outer.getSaturation(), 0.35f) << c.name;
        }
    }
}

TEST(TesselLookAndFeel, KnobTrackWidthAndRadius)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    // Position 0 keeps the value colour at the start of the track, so twelve o'clock shows the
    // bare track. The probes lie a little over one pixel inside and outside each edge, beyond the
    // reach of antialiasing.
    const auto img = drawKnob(lnf, slider, 0.0f);
    const auto trackColour = TesselColours::cream2.darker(0.15f);
    // radius R - 2 = 75, stroke 0.075 D = 11.55: from 69.2 to 80.8
    for (float radius : { 70.5f, 75.0f, 79.5f })
        EXPECT_TRUE(near(Knob::at(img, radius, 0.0f), trackColour, 3)) << radius;
    for (float radius : { 68.0f, 82.0f })
        EXPECT_EQ(Knob::at(img, radius, 0.0f).getAlpha(), 0) << radius;
}

// A 20 x 20 knob has D = 14, R = 7, track radius 5, drawn ten times larger:
// its gesture marker, 0.13 D = 1.82 across, sits centred on the track.
TEST(TesselLookAndFeel, SmallKnobGeometry)
{
    TesselLookAndFeel lnf;
    juce::Slider slider;
    slider.getProperties().set("gest", 0.5);
    auto img = blank(300, 300);
    {
        juce::Graphics g(img);
        // Scaling the context leaves the drawing code working with a 20 pixel knob while each of
        // its pixels covers ten in the image. The box from 5 to 25 has its centre at 15, which
        // becomes 150.
        g.addTransform(juce::AffineTransform::scale(10.0f));
        lnf.drawRotarySlider(g, 5, 5, 20, 20, 0.0f, Knob::start, Knob::end, slider);
    }
    // along twelve o'clock from the centre (150, 150)
    int first = -1, last = -1;
    // Walks down the column above the centre and keeps the first and last rows of pure purple.
    // Blended edge rows do not match, which is why the checks below allow some slack.
    for (int y = 0; y < 150; ++y)
        if (near(img.getPixelAt(150, y), TesselColours::purple, 2))
        {
            if (first < 0)
                first = y;
            last = y;
        }
    // Stops here if no purple was found; otherwise both rows would still be -1 and the sums below
    // would report a meaningless radius.
    ASSERT_GE(first, 0);
    // Rows first to last cover the span from first to last + 1, hence the added 1. A marker from
    // row 91 to row 108 has its middle at 100, giving a radius of 50 and a width of 18.
    EXPECT_NEAR(150.0 - 0.5 * (first + last + 1), 50.0, 1.0); // track radius 5
    EXPECT_NEAR(last + 1 - first, 18.2, 1.5);                 // marker 0.13 D
    // the knob's outer edge: track outer edge 5.525 and recording ring radius R + 1
    EXPECT_EQ(img.getPixelAt(150, 150 + 57).getAlpha(), 0);
    // Drawn again over the same image without clearing it. The ring is opaque, so what the first
    // drawing left behind does not affect the colour read at radius 8.
    slider.getProperties().set("rec", true);
    {
        juce::Graphics g(img);
        g.addTransform(juce::AffineTransform::scale(10.0f));
        lnf.drawRotarySlider(g, 5, 5, 20, 20, 0.0f, Knob::start, Knob::end, slider);
    }
    EXPECT_TRUE(near(img.getPixelAt(150, 150 + 80), juce::Colour(0xFFFF2D2D), 2)); // radius 8
}
