// Render fingerprints: every effect alone at three knob settings, the default and heaviest chains,
// capture pads and loops before and after the effects, order changes, effect changes and module
// switches, each rendered through the engine and hashed bit for bit. A refactor or a speed-up
// that must not change the sound keeps every row; a change that means to alter one path updates
// exactly the rows of that path. Run with ORTL_PRINT_HASHES=1 to print the table as measured.
#include "RenderCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace ortl
{
namespace
{

// FNV-1a over the bit patterns of both channels, interleaved; every NaN counts as the one quiet
// NaN, whatever its sign and payload.
std::uint64_t fingerprint(const test::Stereo& y)
{
    std::uint64_t h = 1469598103934665603ull;
    const auto mixIn = [&h](float v)
    {
        std::uint32_t bits = 0x7FC00000u;
        if (!std::isnan(v))
            std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xFFu;
            h *= 1099511628211ull;
        }
    };
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        mixIn(y.left[i]);
        mixIn(y.right[i]);
    }
    return h;
}

using namespace test::renders;

// Fingerprints as measured; the rows changed on purpose since the first measurement are listed below.
const std::map<std::string, std::uint64_t>& expected()
{
    static const std::map<std::string, std::uint64_t> table {
#include "RenderHashes.inc"
    };
    return table;
}

// Rows re-measured after a deliberate change of sound, each with the fingerprint it had before and
// the reason. Every row not listed here still holds its first measurement.
struct Remeasured
{
    const char* name;
    std::uint64_t before;
    const char* why;
};
const Remeasured remeasured[] = {
    { "Doubler/mid", 0xec54ed07229c0833ull, "Doubler glides bend in over two 5 ms poles instead of jumping" },
    { "Doubler/low", 0xbff8db622705e440ull, "Doubler glides bend in" },
    { "Doubler/high", 0xe18054f56245fc53ull, "Doubler glides bend in" },
    { "Doubler/block7", 0xeeebe5c73b735010ull, "Doubler glides bend in" },
    { "chain/default", 0xdc7abb18b89f3284ull, "its Doubler glides bend in" },
    { "guard/nan", 0xc80b42b88c7581b6ull, "the default chain's Doubler glides bend in" },
    { "Broken/mid", 0xf9cdf8b06d5be8e3ull, "Broken sags dive at most at half speed, chase constants per rate" },
    { "Broken/low", 0x96af6576c50c3af2ull, "Broken sags dive at most at half speed" },
    { "Broken/high", 0x4234be5ccb647b08ull, "Broken sags dive at most at half speed" },
    { "Broken/block7", 0x789abf8749fdb1daull, "Broken sags dive at most at half speed" },
    { "Broken/44100", 0x347c1f7c8531deccull, "Broken sags dive at most at half speed, chase constants per rate" },
    { "Broken/192000", 0x3637a6cbc414b2dbull, "Broken sags dive at most at half speed, chase constants per rate" },
    { "chain/heaviest", 0x3acabd45703bcf53ull, "its Broken sags dive at most at half speed" },
    { "guard/inf", 0x63571c7c1b975684ull, "the heaviest chain's Broken sags dive at most at half speed" },
    { "capture/pad/pre", 0xa29632b916a7daf1ull,
      "capture playback rises over 15 ms and falls over 15 ms when stopped or replaced; pad grains read the recording "
      "as a circle with a seam" },
    { "capture/pad/post", 0xcf641a40f11bfb32ull,
      "capture playback rises and falls over 15 ms; pad grains read a circle with a seam" },
    { "capture/loop/pre", 0x4d85e18af04ab9cdull,
      "capture playback rises and falls over 15 ms; pad grains read a circle with a seam" },
    { "capture/loop/post", 0x43194fcb310ba3e1ull,
      "capture playback rises and falls over 15 ms; pad grains read a circle with a seam" },
    { "order/pre", 0x2410dde1a386399eull, "order changes fall and rise over 12 ms; its loop rises over 15 ms" },
    { "order/post", 0x75ac31e67644adddull, "order changes fall and rise over 12 ms; its loop rises over 15 ms" },
    { "Broken/block7", 0x5f3ecc3658025dbeull, "controls every 32 samples across short blocks, not at every block" },
    { "Cascade/block7", 0xbd67bfc506c306e6ull, "controls every 32 samples across blocks" },
    { "Cassette/block7", 0x5f086710e3b6ac88ull, "controls every 32 samples across blocks" },
    { "Collage/block7", 0x948f44caf2a2fe41ull, "controls every 32 samples across blocks" },
    { "Doubler/block7", 0x452e25f56dc082c3ull, "controls every 32 samples across blocks" },
    { "Drive/block7", 0xde73f9f5cd151a47ull, "controls every 32 samples across blocks" },
    { "Filter/block7", 0x679415bdf4571c29ull, "controls every 32 samples across blocks" },
    { "Fuzz/block7", 0xba697d284a63a6f3ull, "controls every 32 samples across blocks" },
    { "Howl/block7", 0x9ef8392964db39c0ull, "controls every 32 samples across blocks" },
    { "Interference/block7", 0xfb126bb323ccca3eull, "controls every 32 samples across blocks" },
    { "Phaser/block7", 0xe652a58709d3c386ull, "controls every 32 samples across blocks" },
    { "Pitch/block7", 0x8da095cf5c01b371ull, "controls every 32 samples across blocks" },
    { "Reels/block7", 0x5f4b13936f77ecd0ull, "controls every 32 samples across blocks" },
    { "Reverse/block7", 0x861074485f9e8014ull, "controls every 32 samples across blocks" },
    { "Space/block7", 0x47b0c35603a8c446ull, "controls every 32 samples across blocks" },
    { "Squash/block7", 0xc517f128b62103caull, "controls every 32 samples across blocks" },
    { "Sweeten/block7", 0xe1f24ec26f2925dbull, "controls every 32 samples across blocks" },
    { "Swell/block7", 0x91404b343fbc9aaaull, "controls every 32 samples across blocks" },
    { "Tremolo/block7", 0x46f31b53fe1d1e32ull, "controls every 32 samples across blocks" },
    { "Vibrato/block7", 0x5e600180b4a9acc0ull, "controls every 32 samples across blocks" },
    { "switches/block1", 0xfc8e76379ff5bde6ull, "controls every 32 samples across blocks" },
    { "switches/block37", 0xc0acfc308c85babeull, "controls every 32 samples across blocks" },
};

TEST(RenderHash, TheRemeasuredRowsDifferFromBefore)
{
    for (const Remeasured& r : remeasured)
    {
        const auto it = expected().find(r.name);
        ASSERT_NE(it, expected().end()) << r.name;
        EXPECT_NE(it->second, r.before) << r.name << " is listed as changed (" << r.why << ") but is not";
    }
}

TEST(RenderHash, EveryPathRendersAsMeasured)
{
    const bool print = std::getenv("ORTL_PRINT_HASHES") != nullptr;
    const auto all = cases();
    for (const auto& [name, r] : all)
    {
        const std::uint64_t h = fingerprint(render(r));
        if (print)
            std::printf("{ \"%s\", 0x%016llxull },\n", name.c_str(), static_cast<unsigned long long>(h));
        const auto it = expected().find(name);
        if (it == expected().end())
            ADD_FAILURE() << "no fingerprint for " << name;
        else
            EXPECT_EQ(it->second, h) << name;
    }
    EXPECT_EQ(expected().size(), all.size());
}

} // namespace
} // namespace ortl
