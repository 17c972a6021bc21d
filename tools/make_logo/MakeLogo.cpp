// Draws the Orlo Studio word mark into a 963 x 232 PNG with a transparent
// background: a 2 x 2 tessel in the four module colours, then "ORLO" bold and
// "STUDIO" plain in cream, meant for the editor's dark logo plate. With --icon,
// the application icon instead: the same tessel on a brown plate, 256 x 256.
// Usage: make_logo <output.png>
//        make_logo --icon <output.png>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <iostream>

namespace
{
constexpr int width = 963, height = 232;
constexpr int iconSize = 256;

const juce::Colour cream { 0xFFF4E8D2 };
const juce::Colour orange { 0xFFEE7A2C };
const juce::Colour brown { 0xFF3A281E };
const std::array<juce::Colour, 4> tiles { juce::Colour(0xFFE2463A), juce::Colour(0xFFF0A92C), juce::Colour(0xFF35A26A),
                                          juce::Colour(0xFF3A78D6) };

// The mark: four rounded tiles, one per module, with a cream tile-joint; markSize
// pixels square from (mx, my), in the proportions of the 188-pixel original.
void drawMark(juce::Graphics& g, float mx, float my, float markSize)
{
    const float scale = markSize / 188.0f;
    const float gap = 10.0f * scale, tile = (markSize - gap) / 2.0f;
    for (int i = 0; i < 4; ++i)
    {
        const float tx = mx + (float)(i % 2) * (tile + gap);
        const float ty = my + (float)(i / 2) * (tile + gap);
        g.setColour(tiles[(size_t)i]);
        g.fillRoundedRectangle(tx, ty, tile, tile, 18.0f * scale);
    }
    const float joint = 34.0f * scale;
    g.setColour(cream);
    g.fillEllipse(mx + (markSize - joint) / 2.0f, my + (markSize - joint) / 2.0f, joint, joint);
}

juce::Image drawLogo()
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);

    const float markSize = 188.0f;
    const float mx = 22.0f, my = (height - markSize) / 2.0f;
    drawMark(g, mx, my, markSize);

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

// The desktop icon: the mark on a rounded brown plate with an orange rule, as the
// editor shows the logo on its dark plate.
juce::Image drawIcon()
{
    juce::Image image(juce::Image::ARGB, iconSize, iconSize, true);
    juce::Graphics g(image);
    const float size = (float)iconSize, margin = 8.0f;
    g.setColour(brown);
    g.fillRoundedRectangle(margin, margin, size - 2.0f * margin, size - 2.0f * margin, 40.0f);
    const float markSize = 168.0f;
    drawMark(g, (size - markSize) / 2.0f, 32.0f, markSize);
    g.setColour(orange);
    g.fillRoundedRectangle((size - markSize) / 2.0f, 216.0f, markSize, 10.0f, 5.0f);
    return image;
}
} // namespace

int main(int argc, char* argv[])
{
    const bool icon = argc == 3 && juce::String(argv[1]) == "--icon";
    if (argc != 2 && !icon)
    {
        std::cerr << "usage: make_logo <output.png>\n       make_logo --icon <output.png>\n";
        return 2;
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[argc - 1]);
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    const auto image = icon ? drawIcon() : drawLogo();
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::cerr << "make_logo: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << out.getFullPathName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
    return 0;
}
