/*
 * Checks the mapping in TDbfFieldDef between the one-letter native type stored in a table and the
 * framework field type, and the size and decimal limits it applies. Each case builds a definition,
 * sets size and precision and then the native or field type, and reads back FieldType,
 * NativeFieldType, Size or Precision. A last test checks AssignFrom from a framework definition
 * and from a sibling.
 */
#include "engine/field_def.h"

#include <gtest/gtest.h>

#include "engine/dbf_format.h"

using namespace dbf;
using namespace db;

TEST(FieldDef, NativeTypeGivesFieldType) {
  struct Case {
    char native;
    int size, decimals;
    bool float_fields;
    TFieldType type;
  } cases[] = {
      {'C', 10, 0, true, ftString},  {'N', 8, 2, true, ftFloat},     {'F', 8, 2, false, ftFloat},
      {'N', 3, 0, true, ftSmallint}, {'N', 3, 0, false, ftSmallint}, {'N', 6, 0, true, ftFloat},
      {'N', 6, 0, false, ftInteger}, {'N', 9, 0, false, ftInteger},  {'N', 10, 0, false, ftLargeint},
      {'D', 8, 0, true, ftDate},     {'L', 1, 0, true, ftBoolean},   {'M', 10, 0, true, ftMemo},
      {'B', 10, 0, true, ftBlob},    {'G', 10, 0, true, ftDBaseOle}, {'I', 4, 0, true, ftInteger},
      {'O', 8, 0, true, ftFloat},    {'+', 4, 0, true, ftAutoInc},   {'@', 8, 0, true, ftDateTime},
      {'T', 14, 0, true, ftDateTime}, {'c', 5, 0, true, ftString},   {'X', 5, 0, true, ftUnknown},
  };
  // For 'N', width and UseFloatFields decide the type. Width 3 is smallint either way, width 6 is
  // float only with float fields on, widths up to 9 are integer and width 10 is largeint.
  for (const auto& c : cases) {
    TDbfFieldDefs defs;
    defs.UseFloatFields = c.float_fields;
    TDbfFieldDef& d = defs.Add();
    d.SetSize(c.size);
    d.SetPrecision(c.decimals);
    d.SetNativeFieldType(c.native);
    EXPECT_EQ(d.FieldType(), c.type) << c.native << c.size;
    // An unknown letter leaves the native type at 0 rather than keeping it.
    if (c.type == ftUnknown) {
      EXPECT_EQ(d.NativeFieldType(), 0);
    }
  }
}

TEST(FieldDef, FieldTypeGivesNativeType) {
  struct Case {
    TFieldType type;
    int level;
    char native;
  } cases[] = {{ftString, fmt::kDBase4, 'C'},   {ftFixedChar, fmt::kDBase4, 'C'}, {ftSmallint, fmt::kDBase4, 'N'},
               {ftInteger, fmt::kDBase4, 'N'},  {ftInteger, fmt::kLevel7, 'I'},   {ftLargeint, fmt::kDBase4, 'N'},
               {ftBoolean, fmt::kDBase4, 'L'},  {ftDate, fmt::kDBase4, 'D'},      {ftDateTime, fmt::kLevel7, '@'},
               {ftAutoInc, fmt::kLevel7, '+'},  {ftMemo, fmt::kDBase3, 'M'},      {ftBytes, fmt::kDBase4, 0}};
  // The letter depends on DbfVersion: ftInteger is 'N' at dBase IV but 'I' at level 7, and
  // ftBytes, which has no native form here, gives 0.
  for (const auto& c : cases) {
    TDbfFieldDefs defs;
    defs.DbfVersion = c.level;
    TDbfFieldDef& d = defs.Add();
    d.SetFieldType(c.type);
    EXPECT_EQ(d.NativeFieldType(), c.native) << int(c.type);
  }
}

TEST(FieldDef, SizeRules) {
  struct Case {
    char native;
    int size, decimals;
    int want_size, want_decimals;
  } cases[] = {{'C', 300, 3, 254, 0}, {'C', -1, 0, 0, 0},  {'N', 25, 30, 20, 18}, {'N', 5, 4, 5, 3},
               {'N', 0, 2, 0, 0},     {'D', 3, 1, 8, 0},   {'I', 9, 0, 4, 0},     {'M', 4, 0, 10, 0},
               {'L', 5, 0, 1, 0},     {'@', 0, 0, 8, 0}};
  // 'C' is capped at 254 with no decimals. 'N' caps the width at 20 and the decimals at 18, and
  // keeps the decimals below the width, so 5 with 4 gives 3. 'D', 'I', 'M', 'L' and '@' take the
  // sizes 8, 4, 10, 1 and 8 whatever was set.
  for (const auto& c : cases) {
    TDbfFieldDef d;
    d.SetSize(c.size);
    d.SetPrecision(c.decimals);
    d.SetNativeFieldType(c.native);
    EXPECT_EQ(d.Size(), c.want_size) << c.native << c.size;
    EXPECT_EQ(d.Precision(), c.want_decimals) << c.native << c.size;
  }
}

TEST(FieldDef, CopyFromFrameworkDefinitionAppliesDefaultLengths) {
  struct Case {
    TFieldType type;
    int size, decimals;
  } cases[] = {{ftSmallint, 4, 0}, {ftInteger, 9, 0}, {ftFloat, 18, 9}, {ftCurrency, 16, 2}, {ftLargeint, 18, 0}};
  // The size 3 and precision 1 passed in are replaced by each type's default length. The last
  // argument comes through as Required, and CopiedIndex stays -1 because the source is not a
  // definition of this list.
  for (const auto& c : cases) {
    TDbfFieldDefs defs;
    TDbfFieldDef& d = defs.Add();
    d.AssignFrom(TFieldDef{"X", c.type, 3, 1, true});
    EXPECT_EQ(d.Size(), c.size);
    EXPECT_EQ(d.Precision(), c.decimals);
    EXPECT_TRUE(d.Required);
    EXPECT_EQ(d.CopiedIndex, -1);
  }
  TDbfFieldDefs defs;
  TDbfFieldDef& a = defs.Add();
  a.SetFieldName("price");
  TDbfFieldDef& b = defs.Add();
  // Copying from a sibling records its index 0 in CopiedIndex, and the name comes out upper-cased.
  b.AssignFrom(a);
  EXPECT_EQ(b.FieldName(), "PRICE");
  EXPECT_EQ(b.CopiedIndex, 0);
}
