// The capture looper's round hold-to-record button and the maker's logo plate.
// Message thread only; the button reaches the audio thread solely through the
// looper's atomic command, state and progress words.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TesselProcessor;

// Press on an idle looper: record, and the release plays it. Tap (up to 349 ms)
// on a playing looper: stop. Hold of 350 ms or more on a playing looper: a new
// recording, ended by the release.
class CaptureButton : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    explicit CaptureButton(TesselProcessor&);

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void timerCallback() override;

    // The press protocol at a given millisecond-counter time; the mouse and
    // timer callbacks pass juce::Time::getMillisecondCounter().
    void pressAt(juce::uint32 nowMs);
    void tickAt(juce::uint32 nowMs);
    void releaseAt(juce::uint32 nowMs);

    float getPulsePhase() const noexcept { return pulsePhase; }

    static constexpr int timerPeriodMs = 33;
    static constexpr juce::uint32 holdToRecordMs = 350; // hold on a busy looper before a new recording
    static constexpr juce::uint32 tapMaxMs = 349;       // longest press that still stops the looper
    static constexpr float pulseStep = 0.35f;           // REC pulse phase per tick, radians

private:
    void post(int captureCommand);

    TesselProcessor& proc;
    juce::uint32 downTime = 0;  // millisecond counter at the last press
    bool held = false;          // mouse button down on the button
    bool recordStarted = false; // this press already sent record
    float pulsePhase = 0.0f;    // REC pulse phase, radians

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CaptureButton)
};

// The maker's logo image on a dark rounded plate, fitted uniformly.
class OrloStudioLogo : public juce::Component
{
public:
    void paint(juce::Graphics&) override;

    // Where the image lands in local coordinates: fitted uniformly, centred
    // in the plate's inset area (or the whole component without margin).
    juce::Rectangle<float> imageBounds() const;

    float heightFraction = 0.052f; // logo image height as a fraction of the design surface's width
    bool margin = true;            // draw the plate and inset the image by 0.1 of the height
    juce::Image image;
};
