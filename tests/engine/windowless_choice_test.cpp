// The user's choice of compression settings where no window can be shown.
#include <gtest/gtest.h>

#include "engine/dialog/windowless_choice.h"

namespace {

using kest::engine::ParseWindowlessChoice;

TEST(WindowlessChoiceTest, NamesACodecAQualityAndAKeyFrameRate) {
    // Spaces stand after the first comma and before the second, so the expectations hold only if
    // the parser ignores them there.
    const auto choice = ParseWindowlessChoice("codec=avc1, quality=high ,keyframes=30");
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->codecType, FourCC("avc1"));
    EXPECT_EQ(choice->quality, codecHighQuality);
    EXPECT_EQ(choice->keyFrameRate, 30);
}

TEST(WindowlessChoiceTest, ShortCodesArePaddedWithSpaces) {
    EXPECT_EQ(ParseWindowlessChoice("codec=png")->codecType, FourCC("png "));
    // Here the code is already four characters long, and its own trailing space has to survive.
    EXPECT_EQ(ParseWindowlessChoice("codec=raw ")->codecType, FourCC("raw "));
}

TEST(WindowlessChoiceTest, WhatIsLeftOutStaysUnchosen) {
    const auto choice = ParseWindowlessChoice("quality=lossless");
    ASSERT_TRUE(choice.has_value());
    EXPECT_FALSE(choice->codecType.has_value());
    EXPECT_EQ(choice->quality, codecLosslessQuality);
    // Empty text is a valid choice with nothing chosen, unlike the malformed texts below, which
    // give no choice.
    EXPECT_FALSE(ParseWindowlessChoice("")->quality.has_value());
}

TEST(WindowlessChoiceTest, AnythingMalformedIsNoChoice) {
    // In order: no equals sign, empty value, five or more characters, unknown quality, negative
    // number, no number, unknown key, missing key.
    for (const char* text : {"codec", "codec=", "codec=toolong", "quality=best", "keyframes=-1", "keyframes=ten",
                             "speed=fast", "=png"}) {
        EXPECT_FALSE(ParseWindowlessChoice(text).has_value()) << text;
    }
}

}  // namespace
