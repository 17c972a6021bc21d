// The plug-in's editor: one 1120 x 724 design surface scaled to the window,
// four module panels, the global strip, the capture button and the logo.
// Message thread only; it reaches the audio thread through parameter
// attachments and the processor's atomic command and state words.
#pragma once

#include "CaptureButton.h"
#include "TesselLookAndFeel.h"

#include "engine/Controls.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class TesselProcessor;

// The rotary knob of every control: 1.25 pi to 2.75 pi, drag 220 pixels for the
// full range, value bubble while dragging and on hover.
class TesselKnob : public juce::Slider
{
public:
    TesselKnob();

    int lane = -1; // gesture lane the knob records into, -1 for none
};

// One line about effect fx (0..4) of module m (0..3).
juce::String effectDescription(int m, int fx);

// Read-out of the first big knob of module m (0..2) at raw value v (0..1) with
// effect fx selected; the texts follow the ranges the effects really use.
juce::String firstKnobText(int m, int fx, float v, bool sync);

// "120.0 BPM".
juce::String bpmText(double bpm);

// The LIVELLO read-out: the capture state word ("rec  ", "pad  ", "loop  ",
// nothing when idle) before the knob's own text.
juce::String captureLevelText(int captureState, const juce::String& knobText);

class TesselEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int designWidth = 1120;
    static constexpr int designHeight = 724;
    static constexpr int timerPeriodMs = 33; // 30 Hz refresh

    explicit TesselEditor(TesselProcessor& p);
    ~TesselEditor() override;

    void resized() override;
    void timerCallback() override;

    void layoutModule(int m);
    void setChoice(const juce::String& paramID, int index);

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    // The design surface: parent of every control, paints the whole background.
    class Content : public juce::Component
    {
    public:
        explicit Content(TesselEditor& owner)
            : editor(owner)
        {
        }
        void paint(juce::Graphics&) override;

        TesselEditor& editor;

    private:
        // The background's steps, after the paper and the header.
        void paintModule(juce::Graphics&, int m);
        void paintFooter(juce::Graphics&);
        void paintOrderDiagram(juce::Graphics&);
    };

    // One module panel; TEXTURE leaves k1 and k2 unattached and hidden.
    struct ModuleUI
    {
        juce::OwnedArray<juce::TextButton> effectButtons;
        TesselKnob k1, amount, k2, vol;
        juce::Label k1Title, amountTitle, k2Title, volTitle;
        juce::Label k1Value, amountValue, k2Value, volValue;
        juce::Label desc;
        juce::TextButton onButton;
        std::unique_ptr<SliderAttachment> k1Attachment, amountAttachment, k2Attachment, volAttachment;
        std::unique_ptr<ButtonAttachment> onAttachment;
        juce::Rectangle<int> bounds; // panel, design units; empty until resized
    };

    TesselProcessor& proc;
    TesselLookAndFeel lnf;
    Content content { *this };
    std::array<ModuleUI, 4> mods;
    juce::OwnedArray<juce::TextButton> filterButtons; // LP, TILT, HP
    juce::ComboBox orderBox, calibBox;
    juce::Label orderLabel, calibLabel, bpmLabel, gestureLabel, captureLabel, capLevelValue, mixTitle, outputTitle,
        mixValue, outputValue, capLevelTitle;
    juce::TextButton syncButton { "SYNC" }, recButton { "REC" }, clearButton { "CANCELLA" }, prePostButton { "POST" };
    TesselKnob mixKnob, outputKnob, capLevelKnob;
    CaptureButton captureButton;
    std::unique_ptr<ComboBoxAttachment> orderAttachment, calibAttachment;
    std::unique_ptr<ButtonAttachment> syncAttachment, capPreAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment, outputAttachment, capLevelAttachment;
    OrloStudioLogo logo;
    juce::Label qualityLabel;  // "QUALITA'" caption of the quality selector
    juce::ComboBox qualityBox; // Standard, 2x, 4x
    std::unique_ptr<ComboBoxAttachment> qualityAttachment;
    juce::Rectangle<int> footerArea;                      // global strip, design units
    juce::Rectangle<int> orderArea;                       // order diagram under the order box, design units
    int lastPanelKey = -1;                                // order * 16 + the four ON bits at the last tick
    std::array<TesselKnob*, ortl::numLanes> laneKnobs {}; // the knob recording into each gesture lane
    juce::TooltipWindow tooltipWindow { this, 700 };

private:
    // The construction's steps, in order.
    void setUpSurface();
    void setUpModule(int m);
    void setUpFilterButtons();
    void setUpCaptions();
    void setUpSelectors(); // order, input level, quality
    void setUpTempoAndGesture();
    void setUpCapture();
    void setUpGlobalKnobs();
    void setUpWindow();

    void setupKnob(TesselKnob& knob, juce::Label& title, juce::Label& value, const juce::String& titleText,
                   juce::Colour arcColour, juce::Colour textColour, int lane);
    void gestureDragStarted(int lane);
    void gestureDragEnded(int lane);
    float raw(const juce::String& paramID) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TesselEditor)
};
