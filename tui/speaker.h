// Speaker tones through timer channel 2 and the speaker gate.
#pragma once

#include <cstdint>

void speaker_tone(uint16_t divisor, uint16_t length);
