// The editor's palette, its two font helpers and the look-and-feel that draws
// every knob, text button and combo box. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace TesselColours
{
inline const juce::Colour cream { 0xFFF4E8D2 };  // light faces, pop-up menu background
inline const juce::Colour cream2 { 0xFFE8D7B9 }; // knob body bottom, knob track
inline const juce::Colour brown { 0xFF3A281E };  // dark text and outlines
inline const juce::Colour brown2 { 0xFF7A5A44 }; // captions and read-outs
inline const juce::Colour orange { 0xFFEE7A2C }; // default accent
inline const juce::Colour purple { 0xFF8A55C8 }; // gesture marker, erase button

// Colour of module m (0 CHARACTER, 1 MOVEMENT, 2 DIFFUSION, 3 TEXTURE).
juce::Colour module(int m);
} // namespace TesselColours

// The framework's default sans-serif, bold or plain, at a height in pixels.
juce::Font boldFont(float height);
juce::Font plainFont(float height);

// Reads the component properties "panel" (bool, on a coloured module panel),
// "col" and "arc" (ARGB hex accent colours), "gest" (0..1 replayed gesture
// position, negative for none) and "rec" (bool, lane recording).
class TesselLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TesselLookAndFeel();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                          float rotaryEndAngle, juce::Slider&) override;
};
