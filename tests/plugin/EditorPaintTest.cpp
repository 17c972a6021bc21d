// Pixels of the rendered 1120 x 724 editor: paper and scan lines, band, panel
// gradients and the veil of a switched-off panel, the global strip, the order
// diagram and the title's letter colours. (tools/snapshot writes a PNG for a look.)
#include "EditorTestSupport.h"

#include "engine/Types.h"

#include <array>
#include <cmath>

using namespace editortest;

namespace
{
int channelDistance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()));
}

#define EXPECT_COLOUR_NEAR(actual, expected, tolerance)                                                                \
    EXPECT_LE(channelDistance((actual), (expected)), (tolerance))                                                      \
        << (actual).toString() << " vs " << (expected).toString()

// The panel body at design row y, before the veil.
juce::Colour panelBody(int m, int y)
{
    const auto c = TesselColours::module(m);
    const auto t = ((float)y + 0.5f - 104.0f) / 452.0f;
    return c.brighter(0.12f).interpolatedWith(c.darker(0.12f), t);
}

// The colour band's five stripes, top to bottom; the ribbons take them in the same order.
std::array<juce::Colour, 5> bandColours()
{
    return { TesselColours::module(0), TesselColours::orange, TesselColours::module(1), TesselColours::module(2),
             TesselColours::module(3) };
}

juce::Colour veiled(juce::Colour body)
{
    return body.interpolatedWith(TesselColours::cream, 115.0f / 255.0f);
}

// Centre of gravity along x of the pixels of one exact colour inside an area.
struct Blob
{
    int count = 0;
    double meanX = 0.0;
};

Blob findColour(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    Blob b;
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance(image.getPixelAt(x, y), colour) <= 1)
            {
                ++b.count;
                sum += x;
            }
    b.meanX = b.count > 0 ? sum / b.count : -1.0;
    return b;
}
} // namespace

using EditorPaint = EditorFixture;

// Every pixel of the surface is painted opaque: nothing of the window behind shows through.
TEST_F(EditorPaint, PaintsEveryPixelOfTheSurfaceOpaque)
{
    const auto image = render();
    ASSERT_EQ(image.getWidth(), 1120);
    ASSERT_EQ(image.getHeight(), 724);
    int seeThrough = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            seeThrough += image.getPixelAt(x, y).getAlpha() < 255 ? 1 : 0;
    EXPECT_EQ(seeThrough, 0);
}

TEST_F(EditorPaint, PaperScanLinesAndColourBand)
{
    const auto image = render();
    const auto scan = TesselColours::cream.overlaidWith(TesselColours::cream2.withAlpha((juce::uint8)0x59));

    EXPECT_COLOUR_NEAR(image.getPixelAt(10, 200), scan, 1);
    EXPECT_COLOUR_NEAR(image.getPixelAt(10, 201), TesselColours::cream, 0);
    EXPECT_COLOUR_NEAR(image.getPixelAt(10, 720), scan, 1);
    EXPECT_COLOUR_NEAR(image.getPixelAt(1110, 4), scan, 1);
    EXPECT_COLOUR_NEAR(image.getPixelAt(300, 4), TesselColours::cream, 0); // title ground

    const auto band = bandColours();
    for (int i = 0; i < 5; ++i)
        for (int x : { 2, 300, 1117 })
            EXPECT_COLOUR_NEAR(image.getPixelAt(x, 81 + 4 * i), band[(size_t)i], 0) << i << " at " << x;
}

TEST_F(EditorPaint, PanelsShowTheirGradientAndTheVeilWhenOff)
{
    // TEXTURE starts switched off.
    auto image = render();
    for (int m = 0; m < 4; ++m)
        for (int y : { 150, 300, 450, 540 })
        {
            const auto pixel = image.getPixelAt(24 + 272 * m + 8, y);
            const auto body = panelBody(m, y);
            SCOPED_TRACE("module " + juce::String(m) + " y " + juce::String(y));
            if (m == 3)
            {
                EXPECT_COLOUR_NEAR(pixel, veiled(body), 3);
                EXPECT_GT(channelDistance(pixel, body), 20);
            }
            else
            {
                EXPECT_COLOUR_NEAR(pixel, body, 3);
            }
        }

    // The switches repaint the background at the next tick.
    auto& repaints = countRepaints(editor->content);
    set("tx_on", 1.0f);
    set("mo_on", 0.0f);
    EXPECT_EQ(repaints.whole, 0);
    tick();
    EXPECT_EQ(repaints.whole, 1);
    editor->content.setCachedComponentImage(nullptr);
    image = render();
    EXPECT_COLOUR_NEAR(image.getPixelAt(840 + 8, 300), panelBody(3, 300), 3);
    EXPECT_COLOUR_NEAR(image.getPixelAt(296 + 8, 300), veiled(panelBody(1, 300)), 3);
    EXPECT_COLOUR_NEAR(image.getPixelAt(24 + 8, 300), panelBody(0, 300), 3);

    // The panel's shadow shows 4 units below it; the hairline under the AMOUNT row.
    EXPECT_GT(channelDistance(image.getPixelAt(150, 558), TesselColours::cream), 5);
    const auto hairline = image.getPixelAt(24 + 100, 447);
    EXPECT_COLOUR_NEAR(hairline, panelBody(0, 447).interpolatedWith(juce::Colours::white, 0x4C / 255.0f), 3);
    EXPECT_COLOUR_NEAR(image.getPixelAt(840 + 100, 453),
                       panelBody(3, 453).interpolatedWith(juce::Colours::white, 0x4C / 255.0f), 3);
}

// Near their foot the five ribbons climb steeply, 14 units apart: each centre
// line shows its own band colour, in the band's order.
TEST_F(EditorPaint, RibbonsRiseFromTheBandInItsColours)
{
    const auto image = render();
    const auto band = bandColours();
    const auto bezier = [](float p0, float p1, float p2, float p3, float t)
    {
        const float u = 1.0f - t;
        return u * u * u * p0 + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t * p3;
    };
    for (int i = 0; i < 5; ++i)
    {
        const float dx = 14.0f * (float)i, t = 0.1f;
        const auto x = bezier(420.0f + dx, 450.0f + dx, 540.0f + dx, 650.0f + dx, t);
        const auto y = bezier(100.0f, 40.0f, 20.0f, 18.0f, t);
        EXPECT_COLOUR_NEAR(image.getPixelAt((int)x, (int)y), band[(size_t)i], 1) << "ribbon " << i;
    }
}

// White module names left of the ON buttons, drawn over the veil too (TEXTURE starts off).
TEST_F(EditorPaint, PanelTitlesAreWhiteAboveTheVeil)
{
    const auto image = render();
    for (int m = 0; m < 4; ++m)
    {
        const int x = 24 + 272 * m;
        EXPECT_GT(findColour(image, { x + 16, 116, 170, 30 }, juce::Colours::white).count, 60) << m;
        EXPECT_EQ(findColour(image, { x + 16, 150, 4, 4 }, juce::Colours::white).count, 0) << m;
    }
}

TEST_F(EditorPaint, GlobalStripBody)
{
    const auto image = render();
    EXPECT_COLOUR_NEAR(image.getPixelAt(560, 690), TesselColours::cream2, 0);
    EXPECT_COLOUR_NEAR(image.getPixelAt(30, 700), TesselColours::cream2, 0);
}

TEST_F(EditorPaint, OrderDiagramFollowsTheOrder)
{
    struct Case
    {
        float order;
        std::array<int, 4> seq;
    };
    const Case cases[] = {
        { 0.0f, { 0, 1, 2, 3 } },
        { 23.0f, { 3, 2, 1, 0 } },
        { 9.0f, { 1, 2, 3, 0 } },
        { 40.0f, { 3, 2, 1, 0 } }, // a raw value beyond the list is clamped to its last order
    };

    for (const auto& c : cases)
    {
        if (c.order <= 23.0f)
            set("order", c.order);
        else
            proc.apvts.getRawParameterValue("order")->store(c.order);

        const auto image = render();
        for (int i = 0; i < 4; ++i)
        {
            const int x = 40 + 66 * i;
            EXPECT_COLOUR_NEAR(image.getPixelAt(x + 3, 657), TesselColours::module(c.seq[(size_t)i]), 1)
                << "order " << c.order << " box " << i;
            EXPECT_COLOUR_NEAR(image.getPixelAt(x + 26, 642), TesselColours::module(c.seq[(size_t)i]), 1);
            // White box text in the middle of each box.
            const auto text = findColour(image, { x, 640, 52, 34 }, juce::Colours::white);
            EXPECT_GT(text.count, 10);
        }
        for (int ax : { 95, 161, 227 })
        {
            EXPECT_COLOUR_NEAR(image.getPixelAt(ax + 2, 656), TesselColours::brown2, 2);
            EXPECT_COLOUR_NEAR(image.getPixelAt(ax + 9, 650), TesselColours::cream2, 0);
        }
    }
}

TEST_F(EditorPaint, TitleLettersAreBrownThenRainbowThenPurple)
{
    const auto image = render();
    const juce::Rectangle<int> title(20, 10, 400, 58);
    const juce::Colour rainbow[] = { TesselColours::module(0), TesselColours::orange,    TesselColours::module(1),
                                     TesselColours::module(2), TesselColours::module(3), TesselColours::purple };

    const auto brown = findColour(image, title, TesselColours::brown);
    EXPECT_GT(brown.count, 200); // "ORLO-" in a 46-unit bold face

    double lastX = brown.meanX;
    for (const auto& colour : rainbow)
    {
        const auto blob = findColour(image, title, colour);
        EXPECT_GT(blob.count, 40) << colour.toString();
        EXPECT_GT(blob.meanX, lastX) << colour.toString();
        lastX = blob.meanX;
    }
    EXPECT_LT(lastX, 420.0);

    // The tagline sits under the title in the secondary brown.
    EXPECT_GT(findColour(image, { 28, 56, 420, 18 }, TesselColours::brown2).count, 10);
}
