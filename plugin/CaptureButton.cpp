/*
 * Turns presses on one round button into looper commands and draws the looper's state, then draws
 * the logo plate. A press stores its time, the timer's ticks watch for a long hold, and the
 * release picks the closing command from what the press has already sent. The button keeps no copy
 * of the looper's state: it reads it at the press and again at each paint, and every tick asks for
 * a repaint.
 */
#include "CaptureButton.h"

#include "PluginProcessor.h"
#include "TesselLookAndFeel.h"

#include <cmath>

CaptureButton::CaptureButton(TesselProcessor& p)
    : proc(p)
{
    startTimer(timerPeriodMs);
}

void CaptureButton::post(int captureCommand)
{
    proc.engine.capture().request(captureCommand);
}

void CaptureButton::pressAt(juce::uint32 nowMs)
{
    held = true;
    recordStarted = false;
    downTime = nowMs;
    // On an idle looper recording starts with the press itself. Otherwise nothing is sent yet,
    // because the press may still turn out to be a tap.
    if (proc.engine.capture().state() == ortl::CaptureState::idle)
    {
        post(ortl::CaptureCommand::record);
        recordStarted = true;
    }
}

void CaptureButton::tickAt(juce::uint32 nowMs)
{
    // Unsigned subtraction gives the right hold time even when the millisecond counter wraps
    // between press and tick. recordStarted keeps a long hold from sending record again on each
    // tick. Pressed at 1000 on a playing looper, a tick at 1330 does nothing and one at 1363
    // records.
    if (held && !recordStarted && nowMs - downTime >= holdToRecordMs)
    {
        post(ortl::CaptureCommand::record);
        recordStarted = true;
    }
    pulsePhase += pulseStep;
    repaint();
}

void CaptureButton::releaseAt(juce::uint32 nowMs)
{
    held = false;
    // A press that began a recording ends it however short it was; the tap limit only counts for
    // presses that sent nothing.
    if (recordStarted)
        post(ortl::CaptureCommand::release);
    else if (nowMs - downTime <= tapMaxMs)
        post(ortl::CaptureCommand::stop);
}

void CaptureButton::mouseDown(const juce::MouseEvent&)
{
    pressAt(juce::Time::getMillisecondCounter());
}

void CaptureButton::mouseUp(const juce::MouseEvent&)
{
    releaseAt(juce::Time::getMillisecondCounter());
}

void CaptureButton::timerCallback()
{
    tickAt(juce::Time::getMillisecondCounter());
}

void CaptureButton::paint(juce::Graphics& g)
{
    const auto& capture = proc.engine.capture();
    // Read once, so that label, colours and arc agree within one paint even if the audio thread
    // changes the state meanwhile.
    const int state = capture.state();

    const char* label = "CAPTURE";
    juce::Colour face = TesselColours::cream.brighter(0.1f);
    juce::Colour rim = TesselColours::brown;
    juce::Colour text = TesselColours::brown;
    if (state != ortl::CaptureState::idle)
    {
        if (state == ortl::CaptureState::recording)
        {
            label = "REC";
            // Brightness swings between 0.70 and 1.00. At 0.35 radians per 33 ms tick, one pulse
            // takes about 18 ticks, or 0.6 s.
            face = juce::Colour(0xFFE8322F).withMultipliedBrightness(0.85f + 0.15f * std::sin(pulsePhase));
        }
        else if (state == ortl::CaptureState::pad)
        {
            label = "PAD";
            face = TesselColours::module(3);
        }
        else
        {
            label = "LOOP";
            face = TesselColours::module(2);
        }
        rim = face.darker(0.4f);
        text = juce::Colours::white;
    }

    const auto bounds = getLocalBounds().toFloat().reduced(4.0f);
    const float s = juce::jmax(0.0f, juce::jmin(bounds.getWidth(), bounds.getHeight()));
    const float r = s / 2.0f;
    const auto circle = juce::Rectangle<float>(s, s).withCentre(bounds.getCentre());

    g.setColour(juce::Colours::black.withAlpha((juce::uint8)0x33));
    g.fillEllipse(circle.translated(0.0f, 2.0f));
    g.setColour(face);
    g.fillEllipse(circle);
    g.setColour(rim);
    // Inset by half the stroke's width, so the rim stays inside the disc.
    g.drawEllipse(circle.getX() + 1.0f, circle.getY() + 1.0f, s - 2.0f, s - 2.0f, 2.0f);

    if (state != ortl::CaptureState::idle)
    {
        juce::Path arc;
        // Angles run clockwise from the top: a progress of 0.25 ends the arc at three o'clock.
        arc.addCentredArc(circle.getCentreX(), circle.getCentreY(), r - 5.0f, r - 5.0f, 0.0f, 0.0f,
                          juce::MathConstants<float>::twoPi * capture.progress(), true);
        g.setColour(juce::Colours::white.withAlpha((juce::uint8)0xD9));
        g.strokePath(arc, juce::PathStrokeType(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setFont(boldFont(0.17f * s));
    g.setColour(text);
    g.drawText(label, circle.toNearestInt(), juce::Justification::centred, true);
}

juce::Rectangle<float> OrloStudioLogo::imageBounds() const
{
    auto area = getLocalBounds().toFloat();
    if (margin)
        area = area.reduced(0.1f * (float)getHeight());

    // An unusable image gives an empty rectangle, which also keeps the divisions below off zero;
    // paint then leaves just the plate.
    if (!image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return {};

    const float iw = (float)image.getWidth(), ih = (float)image.getHeight();
    // The tighter side decides. In a 100 x 50 component with margin the area is 90 x 40, so a 200
    // x 100 image gets the smaller of 0.45 and 0.4 and lands as 80 x 40 at (10, 5).
    const float scale = juce::jmin(area.getWidth() / iw, area.getHeight() / ih);
    return juce::Rectangle<float>(iw * scale, ih * scale).withCentre(area.getCentre());
}

void OrloStudioLogo::paint(juce::Graphics& g)
{
    if (margin)
    {
        g.setColour(juce::Colour(0xE0141110));
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 0.18f * (float)getHeight());
    }

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    const auto dest = imageBounds();
    if (dest.isEmpty())
        return;

    const float scale = dest.getWidth() / (float)image.getWidth();
    g.setOpacity(1.0f); // images take the current colour's alpha, the plate's 0xE0
    // Scaling comes before the translation, so the offset stays in component units.
    g.drawImageTransformed(image, juce::AffineTransform::scale(scale).translated(dest.getX(), dest.getY()));
}
