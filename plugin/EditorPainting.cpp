// Everything behind the controls, on the 1120 x 724 design surface: paper and
// scan lines, the header with its band, ribbons, title and tagline, the four
// module panels, the global strip and the module-order diagram.
#include "PluginEditor.h"

#include "PluginProcessor.h"

#include "engine/Controls.h"
#include "engine/Types.h"

namespace
{
// Colours of the band and of the ribbons, top to bottom.
juce::Colour bandColour(int i)
{
    // Orange is slipped in after module 0, so indices 0 to 4 give module 0, orange, then modules
    // 1, 2 and 3.
    return i == 1 ? TesselColours::orange : TesselColours::module(i == 0 ? 0 : i - 1);
}

// Cream paper with a one-unit scan line every 4 units.
void paintPaper(juce::Graphics& g)
{
    // Fills the whole surface, so it has to be painted before everything else.
    g.fillAll(TesselColours::cream);
    g.setColour(TesselColours::cream2.withAlpha((juce::uint8)0x59));
    for (int y = 0; y <= 720; y += 4)
        g.fillRect(0, y, TesselEditor::designWidth, 1);
}

// Colour band, ribbons, then the title on its own cream ground, and the tagline.
void paintHeader(juce::Graphics& g)
{
    for (int i = 0; i < 5; ++i)
    {
        g.setColour(bandColour(i));
        // Five stripes of 4 units fill y 80 to 100; the ribbons below start at that lower edge.
        g.fillRect(0, 80 + 4 * i, TesselEditor::designWidth, 4);
    }

    for (int i = 0; i < 5; ++i)
    {
        // Ribbons are 9 wide and 14 apart, so paper shows between them where they run upright.
        const auto dx = 14.0f * (float)i;
        juce::Path ribbon;
        ribbon.startNewSubPath(420.0f + dx, 100.0f);
        ribbon.cubicTo(450.0f + dx, 40.0f, 540.0f + dx, 20.0f, 650.0f + dx, 18.0f);
        g.setColour(bandColour(i));
        g.strokePath(ribbon, juce::PathStrokeType(9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    g.setColour(TesselColours::cream);
    // Wipes the scan lines behind the title and stops at y 78, just short of the band. It must
    // come before the letters.
    g.fillRect(0, 0, 420, 78);

    // "ORLO-" in brown, then one letter per band colour and a purple last one.
    const juce::String title("ORLO-TESSEL");
    // Needs one entry per letter after the hyphen. The hyphen is at index 4, so the letter at 5
    // takes entry 0 and the last, at 10, takes entry 5; a longer title would need more colours.
    const juce::Colour letterColours[] = { TesselColours::module(0), TesselColours::orange,    TesselColours::module(1),
                                           TesselColours::module(2), TesselColours::module(3), TesselColours::purple };
    const auto font = boldFont(46.0f);
    const auto hyphen = title.indexOfChar('-');
    g.setFont(font);

    // The pen position stays a float and is truncated only for drawing, so rounding errors don't
    // add up along the title.
    auto x = 26.0f;
    for (int i = 0; i < title.length(); ++i)
    {
        const auto ch = title.substring(i, i + 1);
        const auto left = (int)x;

        g.setColour(juce::Colours::black.withAlpha((juce::uint8)0x26));
        // The box is a fixed 40 units wide, whatever the letter; spacing comes from the measured
        // width added to x below.
        g.drawText(ch, left + 2, 14, 40, 52, juce::Justification::centredLeft, true);
        g.setColour(i <= hyphen ? TesselColours::brown : letterColours[i - hyphen - 1]);
        g.drawText(ch, left, 12, 40, 52, juce::Justification::centredLeft, true);

        x += font.getStringWidthFloat(ch) + 1.0f;
    }

    g.setFont(plainFont(14.0f));
    g.setColour(TesselColours::brown2);
    g.drawText("colour suite  -  20 effetti in 4 moduli  -  Velmora", 28, 56, 420, 18, juce::Justification::centredLeft,
               false);
}
} // namespace

// Later layers cover earlier ones, so the paper goes first and the order diagram last. The timer
// asks for this repaint when the order or a module's on state changes.
void TesselEditor::Content::paint(juce::Graphics& g)
{
    paintPaper(g);
    paintHeader(g);
    for (int m = 0; m < ortl::numModules; ++m)
        paintModule(g, m);
    paintFooter(g);
    paintOrderDiagram(g);
}

// m is the module index, not its place in the processing order: panels keep their bounds, colour
// and name when the order changes.
void TesselEditor::Content::paintModule(juce::Graphics& g, int m)
{
    const auto& ui = editor.mods[(size_t)m];
    const auto r = ui.bounds.toFloat();
    const auto c = TesselColours::module(m);

    g.setColour(juce::Colours::black.withAlpha((juce::uint8)0x2E));
    g.fillRoundedRectangle(r.translated(0.0f, 4.0f), 18.0f);

    // Both gradient points share the same x, so the shade runs straight down from lighter to
    // darker.
    g.setGradientFill(
        juce::ColourGradient(c.brighter(0.12f), r.getX(), r.getY(), c.darker(0.12f), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle(r, 18.0f);

    // A module that is off gets a cream veil of about 45 % (0x73 of 255). It goes over the panel
    // colour but under the outline and name, which keep their full strength.
    if (!ui.onButton.getToggleState())
    {
        g.setColour(TesselColours::cream.withAlpha((juce::uint8)0x73));
        g.fillRoundedRectangle(r, 18.0f);
    }

    g.setColour(juce::Colours::white.withAlpha((juce::uint8)0x40));
    g.drawRoundedRectangle(r.reduced(3.0f), 15.0f, 1.5f);

    g.setColour(juce::Colours::white);
    g.setFont(boldFont(20.0f));
    // Width and height are clamped at 0, so a panel too small for its margins gives an empty text
    // box rather than a negative one.
    g.drawText(ortl::moduleName(m),
               juce::Rectangle<float>(r.getX() + 16.0f, r.getY() + 12.0f, juce::jmax(0.0f, r.getWidth() - 32.0f),
                                      juce::jmax(0.0f, juce::jmin(30.0f, r.getHeight() - 24.0f))),
               juce::Justification::centredLeft, true);

    const auto x0 = r.getX() + 20.0f;
    const auto x1 = r.getRight() - 20.0f;
    // Panels 40 units wide or less have no room between the margins, so the divider is left out.
    if (x1 > x0)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8)0x4C));
        // The divider hangs 6 units below the amount read-out, so it follows that label when the
        // layout moves it.
        g.fillRect(x0, (float)(ui.amountValue.getBottom() + 6), x1 - x0, 1.0f);
    }
}

void TesselEditor::Content::paintFooter(juce::Graphics& g)
{
    // Shadow, ground and outline use the same rounded shape, painted from back to front.
    const auto f = editor.footerArea.toFloat();
    g.setColour(juce::Colours::black.withAlpha((juce::uint8)0x1A));
    g.fillRoundedRectangle(f.translated(0.0f, 3.0f), 16.0f);
    g.setColour(TesselColours::cream2);
    g.fillRoundedRectangle(f, 16.0f);
    g.setColour(TesselColours::brown.withAlpha((juce::uint8)0x2E));
    g.drawRoundedRectangle(f, 16.0f, 1.2f);
}

// The selected order as four boxes with arrows, each box the module's order label in capitals.
void TesselEditor::Content::paintOrderDiagram(juce::Graphics& g)
{
    const auto o = editor.orderArea;
    // The value is used as an index into the 24 orders, so it is rounded and held to 0..23 first.
    const auto index = juce::jlimit(0, 23, juce::roundToInt(editor.raw("order")));
    const auto& seq = ortl::allOrders()[(size_t)index];
    // Four boxes and three gaps of 14 fill the area. A width of 302 gives boxes of 65 at offsets
    // 0, 79, 158 and 237. Integer division can leave up to 3 units free on the right.
    const auto bw = (o.getWidth() - 42) / 4;
    const auto step = bw + 14;
    const auto my = (float)o.getY() + (float)o.getHeight() / 2.0f;

    g.setFont(boldFont(12.5f));
    for (int i = 0; i < 4; ++i)
    {
        // seq lists modules by position, so this turns the i-th place in the chain into the module
        // whose colour and label the box shows.
        const auto module = (size_t)seq[(size_t)i];
        const juce::Rectangle<float> box((float)(o.getX() + i * step), (float)o.getY(), (float)bw,
                                         (float)o.getHeight());
        g.setColour(TesselColours::module((int)module));
        g.fillRoundedRectangle(box, 8.0f);
        g.setColour(juce::Colours::white);
        g.drawText(juce::String(ortl::moduleControls[module].orderLabel).toUpperCase(), box.toNearestInt(),
                   juce::Justification::centred, true);

        if (i < 3)
        {
            // The arrow is 8 long with 3 units free on either side, which adds up to the gap of
            // 14; the last box has none after it.
            const auto ax = box.getRight() + 3.0f;
            juce::Path arrow;
            arrow.addTriangle(ax, my - 5.0f, ax, my + 5.0f, ax + 8.0f, my);
            g.setColour(TesselColours::brown2);
            g.fillPath(arrow);
        }
    }
}
