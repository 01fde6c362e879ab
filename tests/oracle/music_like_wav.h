// A WAV file of 16-bit stereo at 44.1 kHz that encodes the way recorded music does: notes
// of a few partials that start and fade every quarter second over a bass line, with a
// little filtered noise under them, so that the encoder's predictors and Rice parameters
// work as they do on real recordings. The same seed gives the same file.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nimbrova::oracle {

inline bool WriteMusicLikeWav(const std::string& path, double seconds, std::uint32_t seed) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::uint32_t kNoteSamples = kRate / 4;
  const std::uint64_t frames = static_cast<std::uint64_t>(seconds * kRate);
  const std::uint64_t dataBytes = frames * 4;
  if (dataBytes > 0xFFFFFFFFull - 36) return false;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  auto le = [](std::uint8_t* p, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  le(header + 4, static_cast<std::uint32_t>(36 + dataBytes), 4);
  le(header + 16, 16, 4);
  le(header + 20, 1, 2);
  le(header + 22, 2, 2);
  le(header + 24, kRate, 4);
  le(header + 28, kRate * 4, 4);
  le(header + 32, 4, 2);
  le(header + 34, 16, 2);
  std::copy_n("data", 4, header + 36);
  le(header + 40, static_cast<std::uint32_t>(dataBytes), 4);
  std::fwrite(header, 1, sizeof(header), out);

  std::uint32_t state = seed * 2654435761u + 1;
  auto random = [&state] {  // xorshift32
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  auto uniform = [&random] { return static_cast<double>(random()) / 4294967296.0; };
  constexpr int kVoices = 4;
  // Each voice turns a phasor (re, im) by a fixed angle a sample; its envelope decays.
  double re[kVoices] = {}, im[kVoices] = {}, cosStep[kVoices] = {}, sinStep[kVoices] = {};
  double level[kVoices] = {}, decay[kVoices] = {}, pan[kVoices] = {};
  double noiseLeft = 0, noiseRight = 0;
  std::vector<std::uint8_t> block;
  for (std::uint64_t n = 0; n < frames;) {
    // A new note on one or two voices; voice 0 is the bass.
    for (int v = 0; v < kVoices; ++v) {
      if (v != 0 && uniform() < 0.5) continue;
      const int semitone = static_cast<int>(uniform() * 24) - (v == 0 ? 33 : 5);
      const double frequency = 440.0 * std::pow(2.0, semitone / 12.0);
      cosStep[v] = std::cos(2 * M_PI * frequency / kRate);
      sinStep[v] = std::sin(2 * M_PI * frequency / kRate);
      re[v] = 1;
      im[v] = 0;
      level[v] = 2500 + 5000 * uniform();
      decay[v] = 1 - (1 + 6 * uniform()) / kRate;
      pan[v] = v == 0 ? 0.5 : uniform();
    }
    const double loudness = 0.4 + 0.6 * uniform();
    const std::uint64_t count = std::min<std::uint64_t>(kNoteSamples, frames - n);
    block.resize(count * 4);
    for (std::uint64_t i = 0; i < count; ++i) {
      double left = 0, right = 0;
      for (int v = 0; v < kVoices; ++v) {
        const double turned = re[v] * cosStep[v] - im[v] * sinStep[v];
        im[v] = re[v] * sinStep[v] + im[v] * cosStep[v];
        re[v] = turned;
        level[v] *= decay[v];
        // The second and third harmonics give each note its timbre.
        const double tone = level[v] * (im[v] + 0.5 * (2 * re[v] * im[v]) + 0.25 * im[v] * (3 - 4 * im[v] * im[v]));
        left += tone * (1 - pan[v]);
        right += tone * pan[v];
      }
      noiseLeft = 0.9 * noiseLeft + 0.1 * (uniform() - 0.5) * 4000;
      noiseRight = 0.9 * noiseRight + 0.1 * (uniform() - 0.5) * 4000;
      const auto clip = [](double x) { return static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x)))); };
      const std::int16_t l = clip(loudness * left + noiseLeft);
      const std::int16_t r = clip(loudness * right + noiseRight);
      le(&block[i * 4], static_cast<std::uint16_t>(l), 2);
      le(&block[i * 4 + 2], static_cast<std::uint16_t>(r), 2);
    }
    std::fwrite(block.data(), 1, block.size(), out);
    n += count;
  }
  return std::fclose(out) == 0;
}

}  // namespace nimbrova::oracle
