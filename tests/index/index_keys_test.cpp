#include "index/index_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace dbf;

namespace {

std::vector<uint8_t> Packed(double value, bool integral) {
  uint8_t key[12];
  PackDecimalKey(key, value, integral);
  return {key, key + 12};
}

std::vector<uint8_t> Bytes(std::initializer_list<int> head) {
  std::vector<uint8_t> key(12, 0);
  size_t i = 0;
  for (int b : head) key[i++] = uint8_t(b);
  return key;
}

}  // namespace

// The packed-decimal form other dBase software writes: byte 1 holds the sign, the digit
// count in bits 2-6 (to the units digit at least; below 1 with the zeros after the point)
// and 1 in bit 0; the exponent is normalised (first digit not 0).
TEST(IndexKeys, PackedDecimalAsOtherSoftwareWritesIt) {
  struct Case {
    double value;
    bool integral;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {20.5, false, Bytes({0x36, 0x0D, 0x20, 0x50})},
      {-499.77, false, Bytes({0x37, 0x95, 0x49, 0x97, 0x70})},
      {0.05, false, Bytes({0x33, 0x09, 0x50})},
      {0.5, false, Bytes({0x34, 0x05, 0x50})},
      {0.0012, false, Bytes({0x32, 0x11, 0x12})},
      {123, true, Bytes({0x37, 0x0D, 0x12, 0x30})},
      {-7, true, Bytes({0x35, 0x85, 0x70})},
      {1234.5, false, Bytes({0x38, 0x15, 0x12, 0x34, 0x50})},
      {9400, true, Bytes({0x38, 0x11, 0x94, 0x00})},
      {9400, false, Bytes({0x38, 0x11, 0x94, 0x00})},
      {100, true, Bytes({0x37, 0x0D, 0x10})},
      {100.0, false, Bytes({0x37, 0x0D, 0x10})},  // 100 and 100.0 make one key
      {940.01, false, Bytes({0x37, 0x15, 0x94, 0x00, 0x10})},
      {0, true, Bytes({0x34, 0x01})},
      {-0.0, false, Bytes({0x34, 0x01})},
      {12345678901234567890.0, true, Bytes({0x48, 0x51, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x60})},
      {1e-30, false, Bytes({0x17, 0x51, 0x10})},  // the stated count stops at 20
  };
  for (const auto& c : cases) EXPECT_EQ(Packed(c.value, c.integral), c.bytes) << c.value;
}

// Regression: 1e-50 made a negative length while packing and crashed. Every double makes a
// key; extreme magnitudes are clamped to the ends of the exponent byte.
TEST(IndexKeys, RegressionEveryDoubleMakesAKey) {
  const double values[] = {1e-50,  -1e-50, 1e-300, 4.9e-324, 1e300, -1e300, std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    for (bool integral : {false, true}) {
      const auto key = Packed(v, integral);
      EXPECT_GE(key[0], 0);  // made at all, under the sanitizers
    }
  }
  // Order still holds where the exponent byte reaches.
  EXPECT_LT(CompareDecimalKeys(Packed(1e-50, false).data(), Packed(1e-49, false).data()), 0);
  EXPECT_LT(CompareDecimalKeys(Packed(-1e-49, false).data(), Packed(-1e-50, false).data()), 0);
  EXPECT_LT(CompareDecimalKeys(Packed(1e200, false).data(), Packed(1e201, false).data()), 0);
}

// Keys are compared by value: our older form (sign byte only, values below 1 with leading
// zero digits), the other form, and both mixed, keep one order.
TEST(IndexKeys, DecimalKeysCompareByValueInEveryForm) {
  const std::vector<uint8_t> old_forms[] = {
      Bytes({0x35, 0x80, 0x50}),        // -5, old
      Bytes({0x34, 0x80, 0x50}),        // -0.5, old
      Bytes({0x34, 0x00}),              // 0, old
      Bytes({0x34, 0x00, 0x05}),        // 0.05, old: a leading zero digit
      Bytes({0x34, 0x00, 0x50}),        // 0.5, old
      Bytes({0x35, 0x00, 0x10}),        // 1, old
      Bytes({0x36, 0x00, 0x10}),        // 10, old
      Bytes({0x38, 0x09, 0x94}),        // 9400, counted without the trailing zeros
  };
  const double values[] = {-5, -0.5, 0, 0.05, 0.5, 1, 10, 9400};
  for (size_t i = 0; i < 8; ++i) {
    const auto fresh = Packed(values[i], false);
    EXPECT_EQ(CompareDecimalKeys(old_forms[i].data(), fresh.data()), 0) << values[i];
    EXPECT_DOUBLE_EQ(DecimalKeyValue(old_forms[i].data()), values[i]);
    for (size_t j = 0; j < 8; ++j) {
      const int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(CompareDecimalKeys(old_forms[i].data(), Packed(values[j], false).data()), want) << i << " " << j;
      EXPECT_EQ(CompareDecimalKeys(fresh.data(), old_forms[j].data()), want) << i << " " << j;
    }
  }
}

// Date keys are Julian day numbers, as other dBase software stores them.
TEST(IndexKeys, DateKeysAreJulianDays) {
  const double day_of_19500209 = 18303;  // days since 1899-12-30
  EXPECT_DOUBLE_EQ(JulianDayOf(day_of_19500209), 2433322.0);
  uint8_t key[8];
  ConvertToKey(kfDouble, 'D', 8, reinterpret_cast<const char*>(&day_of_19500209), vkDateTime, 8, key);
  double stored;
  std::memcpy(&stored, key, 8);
  EXPECT_DOUBLE_EQ(stored, 2433322.0);
}

// The bytes a rebuild sorts by give the order the tag compares by, for every fixed form and
// both directions.
TEST(IndexKeys, SortBytesFollowTheComparison) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> magnitude(-8, 8);
  auto random_value = [&] {
    const double v = std::pow(10.0, magnitude(rng)) * (rng() % 2 ? -1 : 1);
    return rng() % 10 == 0 ? 0.0 : std::round(v * 1000) / 1000;
  };
  for (TKeyForm form : {kfDecimal, kfDouble, kfCharacter}) {
    for (bool descending : {false, true}) {
      TKeyOrder order;
      order.form = form;
      order.length = form == kfDecimal ? 12 : form == kfDouble ? 8 : 6;
      order.locale = kByteOrderLocale;
      order.descending = descending;
      std::vector<std::vector<uint8_t>> keys;
      for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> key(size_t(order.length), 0);
        if (form == kfDecimal) {
          PackDecimalKey(key.data(), random_value(), false);
          if (i % 3 == 0) key[1] = key[1] & 0x80;  // the older byte 1
        } else if (form == kfDouble) {
          const double v = random_value();
          std::memcpy(key.data(), &v, 8);
        } else {
          for (auto& b : key) b = uint8_t('A' + rng() % 4);
        }
        keys.push_back(key);
      }
      for (size_t i = 0; i + 1 < keys.size(); ++i) {
        std::string a, b;
        AppendFixedSortBytes(order, keys[i].data(), a);
        AppendFixedSortBytes(order, keys[i + 1].data(), b);
        const int by_bytes = a < b ? -1 : a > b ? 1 : 0;
        EXPECT_EQ(by_bytes, order.Compare(keys[i].data(), keys[i + 1].data())) << int(form) << " " << descending;
      }
    }
  }
}
