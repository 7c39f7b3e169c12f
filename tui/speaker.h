// Speaker tones through timer channel 2 and the speaker gate.
#pragma once

#include <cstdint>

// Sounds the tone of the timer divisor for length busy pauses.
void speaker_tone(uint16_t divisor, uint16_t length);
