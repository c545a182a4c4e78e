// The fuzz targets' input as a series of pieces: each piece is led by one control byte whose top two
// bits choose what the piece is for and whose low six bits, plus one, give its length. A short last
// piece takes what is left. The same bytes always cut the same way, so every corpus file replays
// exactly as it was found.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace karvel::fuzz {

struct Piece {
    int kind = 0;  // 0..3
    std::string_view bytes;
};

class PieceReader {
  public:
    PieceReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool next(Piece& piece) {
        if (pos_ >= size_) return false;
        const std::uint8_t control = data_[pos_++];
        const std::size_t length = std::min<std::size_t>((control & 0x3F) + 1u, size_ - pos_);
        piece.kind = control >> 6;
        piece.bytes = std::string_view(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace karvel::fuzz
