// The headword read aloud by espeak-ng (Debian's), with a Japanese voice for
// text beyond ASCII and an English one for the rest.
#pragma once

#include <functional>
#include <string>

// Speaks text on a worker thread, then hands done an error text ("" when
// it spoke) on the user-interface thread. With LEXIVANE_SPEECH_FILE set,
// espeak-ng writes a WAV file of that name instead of playing the sound.
void SpeakAloud(const std::string& text, std::function<void(const std::string& error)> done);

// The espeak-ng voice for a text: "ja" or "en".
const char* VoiceFor(const std::string& text);
