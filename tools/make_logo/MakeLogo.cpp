// Draws the Orlo Studio word mark into a 963 x 232 PNG with a transparent
// background: a 2 x 2 tessel in the four module colours, then "ORLO" bold and
// "STUDIO" plain in cream, meant for the editor's dark logo plate.
// Usage: make_logo <output.png>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <iostream>

namespace
{
constexpr int width = 963, height = 232;

const juce::Colour cream { 0xFFF4E8D2 };
const juce::Colour orange { 0xFFEE7A2C };
const std::array<juce::Colour, 4> tiles { juce::Colour(0xFFE2463A), juce::Colour(0xFFF0A92C), juce::Colour(0xFF35A26A),
                                          juce::Colour(0xFF3A78D6) };

juce::Image drawLogo()
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);

    // The mark: four rounded tiles, one per module, with a cream tile-joint.
    const float markSize = 188.0f, gap = 10.0f, tile = (markSize - gap) / 2.0f;
    const float mx = 22.0f, my = (height - markSize) / 2.0f;
    for (int i = 0; i < 4; ++i)
    {
        const float tx = mx + (float)(i % 2) * (tile + gap);
        const float ty = my + (float)(i / 2) * (tile + gap);
        g.setColour(tiles[(size_t)i]);
        g.fillRoundedRectangle(tx, ty, tile, tile, 18.0f);
    }
    g.setColour(cream);
    g.fillEllipse(mx + markSize / 2.0f - 17.0f, my + markSize / 2.0f - 17.0f, 34.0f, 34.0f);

    // The word mark on one line, "ORLO" bold and "STUDIO" plain, fitted to the
    // width beside the mark, with an orange rule below.
    const float textX = mx + markSize + 36.0f, textW = (float)width - textX - 22.0f;
    const float gapEm = 0.35f; // space between the words, in font heights
    const auto lineWidth = [gapEm](float h)
    {
        return juce::Font(h, juce::Font::bold).getStringWidthFloat("ORLO") + gapEm * h +
               juce::Font(h, juce::Font::plain).getStringWidthFloat("STUDIO");
    };
    const float h = 100.0f * textW / lineWidth(100.0f);
    const juce::Font orlo(h, juce::Font::bold), studio(h, juce::Font::plain);

    const float baseline = (float)height / 2.0f + 0.36f * h;
    g.setColour(cream);
    g.setFont(orlo);
    g.drawSingleLineText("ORLO", juce::roundToInt(textX), juce::roundToInt(baseline));
    g.setFont(studio);
    g.drawSingleLineText("STUDIO", juce::roundToInt(textX + orlo.getStringWidthFloat("ORLO") + gapEm * h),
                         juce::roundToInt(baseline));

    g.setColour(orange);
    g.fillRect(textX, baseline + 0.22f * h, textW, 5.0f);
    return image;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: make_logo <output.png>\n";
        return 2;
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(drawLogo(), stream))
    {
        std::cerr << "make_logo: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << out.getFullPathName() << ": " << width << " x " << height << "\n";
    return 0;
}
