/*
 * Paints the plug-in's buttons, combo boxes and rotary knobs, and supplies the colours the
 * framework uses where it does the drawing itself. The look is steered through component
 * properties: "panel" picks the variant for a coloured background, "col" and "arc" carry an accent
 * as hex text, and "rec" and "gest" add recording and gesture marks to a knob. The drawing methods
 * keep no state and read these properties at each paint, so changing one shows only after the
 * component is repainted.
 */
#include "TesselLookAndFeel.h"

#include <array>
#include <cmath>

namespace TesselColours
{
// m must be 0 to 3: the array index is not checked, and the cast turns a negative m into a huge
// one.
juce::Colour module(int m)
{
    static const std::array<juce::Colour, 4> colours {
        juce::Colour(0xFFE2463A), // CHARACTER
        juce::Colour(0xFFF0A92C), // MOVEMENT
        juce::Colour(0xFF35A26A), // DIFFUSION
        juce::Colour(0xFF3A78D6)  // TEXTURE
    };
    return colours[(size_t)m];
}
} // namespace TesselColours

juce::Font boldFont(float height)
{
    return juce::Font(height, juce::Font::bold);
}

juce::Font plainFont(float height)
{
    return juce::Font(height, juce::Font::plain);
}

namespace
{
// A component without the property counts as lying outside a panel.
bool onPanel(const juce::Component& c)
{
    return (bool)c.getProperties().getWithDefault("panel", false);
}

// An ARGB hex property, orange when the component has none.
juce::Colour accent(const juce::Component& c, const juce::Identifier& key)
{
    // The text must hold all eight digits, alpha first: "FFE2463A" is opaque, while "E2463A" reads
    // as alpha 0 and paints nothing. A number stored instead of text would be written out in
    // decimal and then misread as hex.
    if (const auto* v = c.getProperties().getVarPointer(key))
        return juce::Colour::fromString(v->toString());
    return TesselColours::orange;
}

// The byte type selects the 0 to 255 overload of withAlpha, not the float one from 0 to 1; 0x26 is
// 38/255, about 15 % black.
juce::Colour black(juce::uint8 alpha)
{
    return juce::Colours::black.withAlpha(alpha);
}
} // namespace

TesselLookAndFeel::TesselLookAndFeel()
{
    setColour(juce::PopupMenu::backgroundColourId, TesselColours::cream);
    setColour(juce::PopupMenu::textColourId, TesselColours::brown);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, TesselColours::orange);
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour(juce::ComboBox::textColourId, TesselColours::brown);
    setColour(juce::BubbleComponent::backgroundColourId, TesselColours::brown);
    setColour(juce::BubbleComponent::outlineColourId, TesselColours::brown);
    // The framework also writes a slider's pop-up value in this colour, so it has to stand out
    // against the brown bubble set above.
    setColour(juce::TooltipWindow::textColourId, TesselColours::cream);
    setColour(juce::Label::textColourId, TesselColours::brown);
}

void TesselLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The one-pixel margin holds the outer half of the 1.3-pixel outline (0.65), which the
    // component's bounds would otherwise clip.
    const auto r = button.getLocalBounds().toFloat().reduced(1.0f);
    const float corner = r.getHeight() / 2.0f; // a pill
    const auto c = accent(button, "col");
    const bool on = button.getToggleState();

    if (onPanel(button))
    {
        if (on)
        {
            g.setColour(juce::Colours::white);
            g.fillRoundedRectangle(r, corner);
            // one-pixel-lower inner shade
            g.setColour(black(0x26));
            g.drawRoundedRectangle({ 1.0f, 2.0f, r.getWidth(), r.getHeight() }, corner, 1.0f);
        }
        else
        {
            // Translucent black lets the panel's own colour show through: about 13 % normally, 20
            // % under the mouse.
            g.setColour(black(shouldDrawButtonAsHighlighted ? 0x33 : 0x21));
            g.fillRoundedRectangle(r, corner);
        }
    }
    else if (on)
    {
        g.setColour(c);
        g.fillRoundedRectangle(r, corner);
        g.setColour(c.darker(0.3f));
        g.drawRoundedRectangle(r, corner, 1.3f);
    }
    else
    {
        g.setColour(TesselColours::cream.brighter(shouldDrawButtonAsHighlighted ? 0.25f : 0.1f));
        g.fillRoundedRectangle(r, corner);
        g.setColour(TesselColours::brown.withAlpha((juce::uint8)0x59));
        g.drawRoundedRectangle(r, corner, 1.3f);
    }

    // Laid over whichever look was painted above, so a press shows in all of them.
    if (shouldDrawButtonAsDown)
    {
        g.setColour(black(0x1A));
        g.fillRoundedRectangle(r, corner);
    }
}

juce::Font TesselLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // A 20-pixel button gets 11-pixel text; from about 26 pixels up the cap of 14 holds.
    return boldFont(juce::jmin((float)buttonHeight * 0.55f, 14.0f));
}

void TesselLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    juce::Colour text;
    // Must match the fills of drawButtonBackground: on a panel the lit pill is white, so its text
    // takes the accent, while elsewhere the lit pill has the accent and its text is white.
    if (onPanel(button))
        text = on ? accent(button, "col").darker(0.25f) : juce::Colours::white;
    else
        text = on ? juce::Colours::white : TesselColours::brown;

    g.setFont(getTextButtonFont(button, button.getHeight()));
    g.setColour(text);
    g.drawFittedText(button.getButtonText(), button.getLocalBounds().reduced(6, 0), juce::Justification::centred, 1);
}

void TesselLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox&)
{
    // The clamp keeps a box narrower or lower than 2 pixels from giving a negative size.
    const juce::Rectangle<float> r(1.0f, 1.0f, (float)juce::jmax(0, width - 2), (float)juce::jmax(0, height - 2));
    g.setColour(TesselColours::cream.brighter(0.15f));
    g.fillRoundedRectangle(r, 8.0f);
    g.setColour(TesselColours::brown.withAlpha((juce::uint8)0x66));
    g.drawRoundedRectangle(r, 8.0f, 1.3f);

    const float w = (float)width, midY = (float)height / 2.0f;
    juce::Path arrow;
    // Points down, at a fixed distance from the right edge whatever the width.
    arrow.addTriangle(w - 23.0f, midY - 3.0f, w - 13.0f, midY - 3.0f, w - 18.0f, midY + 4.0f);
    g.setColour(TesselColours::orange);
    g.fillPath(arrow);
}

juce::Font TesselLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return boldFont(14.0f);
}

void TesselLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The text ends 22 pixels before the right edge, about where drawComboBox starts its arrow
    // (23), so the two change together.
    label.setBounds(8, 1, box.getWidth() - 30, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

void TesselLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto arcColour = accent(slider, "arc");
    const bool panel = onPanel(slider);

    // Leaves 3 pixels around radius r for the marks outside the track. At 60 x 60, d is 54, r 27
    // and the track radius 25; the recording ring reaches r + 2 = 29 and the gesture marker about
    // 30, just the edge.
    const float d = (float)juce::jmin(width, height) - 6.0f;
    const float r = d / 2.0f;
    const float cx = (float)x + (float)width / 2.0f;
    const float cy = (float)y + (float)height / 2.0f;
    const float trackRadius = r - 2.0f;
    const juce::PathStrokeType stroke(0.075f * d, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(cx, cy, trackRadius, trackRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(panel ? black(0x2E) : TesselColours::cream2.darker(0.15f));
    g.strokePath(track, stroke);

    // sliderPos runs from 0 to 1 across the sweep; angles are in radians, clockwise from twelve
    // o'clock.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    g.setColour(panel ? juce::Colours::white : arcColour);
    // An exact comparison serves here, since a sliderPos of 0 adds exactly 0 to the start angle.
    if (angle == rotaryStartAngle)
    {
        // The stroker drops a zero-length arc; its two round caps make this dot.
        const juce::Point<float> p(cx + trackRadius * std::sin(angle), cy - trackRadius * std::cos(angle));
        const float w = stroke.getStrokeThickness();
        g.fillEllipse(juce::Rectangle<float>(w, w).withCentre(p));
    }
    else
    {
        juce::Path value;
        value.addCentredArc(cx, cy, trackRadius, trackRadius, 0.0f, rotaryStartAngle, angle, true);
        g.strokePath(value, stroke);
    }

    const float k = 0.72f * r; // body radius
    g.setColour(black(0x38));
    // The shadow sits 4 % of d lower and is painted before the body, which leaves just a crescent
    // visible below.
    g.fillEllipse(cx - k, cy + 0.04f * d - k, 2.0f * k, 2.0f * k);

    g.setGradientFill(juce::ColourGradient(TesselColours::cream.brighter(0.2f), cx, cy - k, TesselColours::cream2, cx,
                                           cy + k, false));
    g.fillEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k);
    g.setColour(TesselColours::brown.withAlpha((juce::uint8)0x40));
    g.drawEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k, 1.0f);

    // radial from 0.37 k to 0.92 k towards the value angle
    juce::Path pointer;
    pointer.addRoundedRectangle(-0.035f * d, -0.92f * k, 0.07f * d, 0.55f * k, 0.03f * d);
    // The pointer is built upright around the origin, so it has to be turned before it is moved;
    // the other order would swing it around the component's corner.
    pointer.applyTransform(juce::AffineTransform::rotation(angle).translated(cx, cy));
    g.setColour(panel ? arcColour.darker(0.35f) : TesselColours::brown);
    g.fillPath(pointer);

    if ((bool)slider.getProperties().getWithDefault("rec", false))
    {
        g.setColour(juce::Colour(0xFFFF2D2D));
        g.drawEllipse(cx - r - 1.0f, cy - r - 1.0f, 2.0f * r + 2.0f, 2.0f * r + 2.0f, 2.0f);
    }

    // Negative means no gesture position, which is also the default; 0 is a real position and puts
    // the marker at the start of the track.
    const float gest = (float)(double)slider.getProperties().getWithDefault("gest", -1.0);
    if (gest >= 0.0f)
    {
        const float b = rotaryStartAngle + gest * (rotaryEndAngle - rotaryStartAngle);
        // Sine for x and minus cosine for y, because angle 0 points up and y grows downwards.
        const juce::Point<float> p(cx + trackRadius * std::sin(b), cy - trackRadius * std::cos(b));
        const float marker = 0.13f * d; // diameter
        g.setColour(juce::Colours::white);
        // Three pixels wider than the purple dot painted over it, leaving a 1.5-pixel white rim
        // that sets the marker off from the value arc.
        g.fillEllipse(juce::Rectangle<float>(marker + 3.0f, marker + 3.0f).withCentre(p));
        g.setColour(TesselColours::purple);
        g.fillEllipse(juce::Rectangle<float>(marker, marker).withCentre(p));
    }
}
