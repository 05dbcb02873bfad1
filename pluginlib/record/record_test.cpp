/*
 * Tests the record description helpers on a record whose Fields() lists its members out of struct
 * order and includes one inherited from a base. The tests check that walking follows the tuple
 * order, that visited members are live references that can be written through, and that the
 * first-match visit stops early.
 */
#include "pluginlib/record/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace perfplugin::record {
namespace {

struct Header {
  std::string Name;
};

// &Disk::Name has type std::string Header::*, so that field deduces Field<Header, std::string>;
// its Of still accepts a Disk, which converts to Header&.
struct Disk : Header {
  std::int64_t FreeSpaceBytes = 0;
  bool Mounted = false;
  static constexpr auto Fields() {
    return std::make_tuple(Field("freeSpaceBytes", &Disk::FreeSpaceBytes),
                           Field("name", &Disk::Name), Field("mounted", &Disk::Mounted));
  }
};

struct Plain {
  int x;
};

static_assert(Described<Disk>);
// Plain has no static Fields(), so the requires-expression of Described fails.
static_assert(!Described<Plain>);
static_assert(kFieldCount<Disk> == 3);

TEST(RecordTest, FieldsInDeclarationOrder) {
  std::vector<std::string> keys;
  ForEachField<Disk>([&](const auto& f) { keys.emplace_back(f.key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"freeSpaceBytes", "name", "mounted"}));
}

TEST(RecordTest, MembersAreReferencesIntoTheObject) {
  Disk d;
  ForEachMember(d, [](std::string_view key, auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, std::string>) member = std::string(key);
    else if constexpr (std::is_same_v<M, bool>) member = true;
    else member = 7;
  });
  EXPECT_EQ(d.Name, "name");  // a member of the base is reached too
  EXPECT_EQ(d.FreeSpaceBytes, 7);
  EXPECT_TRUE(d.Mounted);

  const Disk& cd = d;
  std::string seen;
  ForEachMember(cd, [&](std::string_view key, const auto&) { seen += std::string(key) + ","; });
  EXPECT_EQ(seen, "freeSpaceBytes,name,mounted,");
}

TEST(RecordTest, VisitFirstMemberStopsAtTheFirstMatch) {
  Disk d;
  std::vector<std::string> visited;
  // Both "freeSpaceBytes" and "mounted" are longer than four characters; only the first in tuple
  // order is visited.
  bool found = VisitFirstMember(
      d, [](std::string_view k) { return k.size() > 4; },
      [&](std::string_view k, auto&) { visited.emplace_back(k); });
  EXPECT_TRUE(found);
  EXPECT_EQ(visited, (std::vector<std::string>{"freeSpaceBytes"}));

  found = VisitFirstMember(
      d, [](std::string_view k) { return k == "none"; },
      [&](std::string_view k, auto&) { visited.emplace_back(k); });
  EXPECT_FALSE(found);
  EXPECT_EQ(visited.size(), 1u);
}

}  // namespace
}  // namespace perfplugin::record
