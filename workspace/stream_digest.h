// A digest of a byte stream, to tell whether two reads of a file gave the same bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A 64-bit digest of a byte stream that is the same however the stream is cut into
// pieces. Eight lanes take 8-byte words in turn, so that they work side by side; each word
// goes in by an exclusive or, a multiplication by an odd number and a rotation, each of
// which loses nothing, so a lane told two different words ends in two different states.
class StreamDigest {
 public:
  void add(std::string_view bytes) {
    length_ += bytes.size();
    if (pending_size_ > 0) {
      const std::size_t take = std::min(bytes.size(), STRIPE - pending_size_);
      std::memcpy(pending_ + pending_size_, bytes.data(), take);
      pending_size_ += take;
      bytes.remove_prefix(take);
      if (pending_size_ < STRIPE) {
        return;
      }
      mix_stripe(lanes_, pending_);
      pending_size_ = 0;
    }
    for (; bytes.size() >= STRIPE; bytes.remove_prefix(STRIPE)) {
      mix_stripe(lanes_, bytes.data());
    }
    std::memcpy(pending_, bytes.data(), bytes.size());
    pending_size_ = bytes.size();
  }

  // The digest of everything added so far, its length included.
  std::uint64_t value() const {
    std::uint64_t lanes[LANES];
    std::copy(lanes_, lanes_ + LANES, lanes);
    char tail[STRIPE] = {};
    std::memcpy(tail, pending_, pending_size_);
    mix_stripe(lanes, tail);
    std::uint64_t result = length_;
    for (const std::uint64_t lane : lanes) {
      result = mix(result, lane);
    }
    return result;
  }

 private:
  static constexpr std::size_t LANES = 8;
  static constexpr std::size_t STRIPE = 8 * LANES;

  static std::uint64_t mix(std::uint64_t state, std::uint64_t word) {
    return std::rotl((state ^ word) * 0x9E3779B97F4A7C15ULL, 29);
  }

  static void mix_stripe(std::uint64_t* lanes, const char* stripe) {
    for (std::size_t i = 0; i < LANES; ++i) {
      std::uint64_t word;
      std::memcpy(&word, stripe + 8 * i, sizeof word);
      lanes[i] = mix(lanes[i], word);
    }
  }

  std::uint64_t lanes_[LANES] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL,
                                 0x082EFA98EC4E6C89ULL, 0x452821E638D01377ULL, 0xBE5466CF34E90C6CULL,
                                 0xC0AC29B7C97C50DDULL, 0x3F84D5B5B5470917ULL};
  char pending_[STRIPE] = {};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;
};
