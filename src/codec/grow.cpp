/*
 * Scales the old capacity by a factor from 2 down to 1.25, chosen by element size and capacity,
 * then adds the extra room and rounds up.
 */
#include "codec/grow.h"

namespace codec {

size_t growCap(size_t old_capacity, size_t element_size, size_t more) {
  size_t t1, t2, t3;
  if (element_size <= 1) {
    t1 = 4096, t2 = 8192, t3 = 16384;
  } else if (element_size < 16) {
    t3 = 16 / element_size * 1024;
    t1 = t3 / 4;
    t2 = t3 / 2;
  } else {
    t1 = t2 = t3 = 1024;
  }
  size_t quarters;
  if (old_capacity <= t1) {
    quarters = 8;
  } else if (old_capacity > t3) {
    quarters = 5;
  } else if (old_capacity <= t2) {
    quarters = 7;
  } else {
    quarters = 6;
  }
  // Capacity 100, one-byte elements, more = 1: 8 * 100 / 4 + 1 = 201, rounded up to 256.
  size_t n = quarters * old_capacity / 4 + more;
  if (n <= 64) return (n + 15) / 16 * 16;
  return (n + 63) / 64 * 64;
}

}  // namespace codec
