// Field descriptions of records.
//
// A record describes its fields once, as an ordered list of (key, member)
// pairs returned by a static constexpr function Fields():
//
//   struct Disk {
//     std::string Name;
//     std::int64_t FreeSpaceBytes = 0;
//     static constexpr auto Fields() {
//       return std::make_tuple(record::Field("name", &Disk::Name),
//                              record::Field("freeSpaceBytes", &Disk::FreeSpaceBytes));
//     }
//   };
//
// Everything that turns records into something else or fills them from
// something else (the JSON writer and reader, query texts, row loaders) walks
// this description, so no record carries code of its own for any of them.
// The order of the tuple is the declaration order that those users keep.
//
// Keys are ASCII: matching without regard to letter case relies on it.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace perfplugin::record {

// Field
//
// One field of a record: its key and a pointer to the member that holds it.
// Made with class template argument deduction: Field("cpus", &X::CPUs).
template <typename Owner, typename Member>
struct Field {
  using owner_type = Owner;
  using member_type = Member;

  constexpr Field(std::string_view k, Member Owner::*m) : key(k), member(m) {}

  // The member of `o` that this field describes.
  constexpr Member& Of(Owner& o) const { return o.*member; }
  constexpr const Member& Of(const Owner& o) const { return o.*member; }

  std::string_view key;
  Member Owner::*member;
};

// Described
//
// A record type: one that has a static Fields() description.
template <typename T>
concept Described = requires { typename std::tuple_size<decltype(T::Fields())>::type; };

// The number of fields of a record type.
template <Described T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(T::Fields())>;

// ForEachField()
//
// Calls f(field) for every field of T in declaration order; `field` is a
// record::Field<T-or-base, M> (a different type for each member type M).
template <Described T, typename F>
constexpr void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, T::Fields());
}

// ForEachMember()
//
// Calls f(key, member) for every field of `obj` in declaration order, where
// `member` is a reference to obj's member (const when obj is const).
template <Described T, typename F>
constexpr void ForEachMember(T& obj, F&& f) {
  ForEachField<std::remove_const_t<T>>(
      [&](const auto& field) { f(field.key, field.Of(obj)); });
}

// VisitFirstMember()
//
// Calls f(key, member) for the first field of `obj`, in declaration order,
// whose key satisfies match(key), and returns true; returns false when no
// key does. Later fields are not looked at.
template <Described T, typename Match, typename F>
constexpr bool VisitFirstMember(T& obj, Match&& match, F&& f) {
  return std::apply(
      [&](const auto&... field) {
        return ((match(field.key) && (f(field.key, field.Of(obj)), true)) || ...);
      },
      std::remove_const_t<T>::Fields());
}

}  // namespace perfplugin::record
