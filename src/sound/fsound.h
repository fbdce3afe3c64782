// The game's sound operations: start the sound output, load a sample from a
// WAV file, start a sample on a free channel, free a sample, stop the sound
// output. The game calls nothing else for sound; how the sound is mixed and
// reaches the speakers stays behind this header.
#pragma once

// The operations keep the C names and linkage of a sound library's
// interface, so that another back end can stand behind them unchanged.
extern "C" {

// One loaded sound. The game only stores it and hands it back.
struct FSOUND_SAMPLE;

// As a sample slot: let the sound layer choose. As a channel: any free one.
constexpr int FSOUND_FREE = -1;

// Starts the sound output. Without a sound device the game plays silent:
// this says so once on standard error, returns false, and every other
// operation becomes a harmless no-op.
signed char FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int flags);

// Loads a WAV file. A missing or undecodable file is reported on standard
// error and gives null, which plays nothing.
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* name, unsigned int inputmode,
                                  int offset, int length);

// Starts the sample, or asks for it to start, and returns at once, while it
// plays on: the game never waits for the sound. Returns 0 or more when it
// plays (or was asked for), -1 if it cannot play.
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample);

void FSOUND_Close();

}  // extern "C"

// True when FSOUND_Close could not close the output in a short time (a
// sound server that keeps it): SDL's own shutdown of its sound would wait
// for the server too, so the game leaves that to the system, which ends it
// with the process.
bool soundLeftToTheSystem();
