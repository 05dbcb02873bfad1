/*
 * Answers WMI-style WQL queries from a registry of class definitions whose rows are read through
 * procfs files. Execute parses the query and looks up the class. It resolves the selected
 * properties plus the "Name" key and checks an optional numeric filter. It then asks the class for
 * its rows through a Context that shares the files, the sampling window, the cache and the logger.
 * Each kept row becomes an object of WMI-typed values, and the objects are handed out one by one
 * from a result set. Expect lets process-reading classes prime the window before querying, and
 * Install registers one static backend with the platform layer.
 */
#include <string>
#include <utility>
#include <vector>

#include "platform/procfs/procfs.h"
#include "platform/procfs/wql.h"
#include "pluginlib/textutil/quote.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::platform::procfs {
namespace {

using sysinfo::common::Fetch;
using sysinfo::common::InitOutcome;
using sysinfo::common::Variant;
using sysinfo::common::VarType;
using sysinfo::common::WmiObject;
using sysinfo::common::WmiResultSet;

// Names match ASCII case-insensitively, and the first match in declaration order wins.
const Property* FindProperty(const ClassDef& c, std::string_view name) {
  for (const Property& p : c.properties) {
    if (textutil::EqualFoldAscii(p.name, name)) return &p;
  }
  return nullptr;
}

// The value of `p` in `row` as WMI types it; an unset property is 0 or "".
Result<Variant> Typed(const ClassDef& c, const Property& p, const Row& row) {
  const Row::Value* v = row.Find(p.name);
  const std::uint64_t* n = v ? std::get_if<std::uint64_t>(v) : nullptr;
  const std::string* s = v ? std::get_if<std::string>(v) : nullptr;
  // A value whose stored kind disagrees with the declared type is an error, not converted. An
  // absent value passes and takes the defaults below.
  if ((p.type == CimType::kString && n != nullptr) || (p.type != CimType::kString && s != nullptr)) {
    return NewError("procfs: class " + std::string(c.name) + " gave property " +
                    std::string(p.name) + " a value of the wrong type");
  }
  switch (p.type) {
    // For example a stored 4294967295 becomes -1, and 4294967301 keeps its low 32 bits and becomes
    // 5.
    case CimType::kUint32:
      // Its 32 bits, as a signed 32-bit value.
      return Variant::I4(static_cast<std::int32_t>(static_cast<std::uint32_t>(n ? *n : 0)));
    case CimType::kUint64:
      // 64-bit counts travel as decimal text, e.g. 12345 becomes "12345".
      return Variant::Bstr(std::to_string(n ? *n : 0));
    case CimType::kString:
      return Variant::Bstr(s ? *s : std::string());
  }
  return Variant::Null();
}

class Object final : public WmiObject {
 public:
  explicit Object(std::vector<std::pair<std::string_view, Variant>> values)
      : values_(std::move(values)) {}
  std::optional<Variant> Get(std::string_view property) override {
    for (const auto& [name, value] : values_) {
      // A property not among the answered ones yields a Null variant, never an empty optional.
      if (textutil::EqualFoldAscii(name, property)) return value;
    }
    return Variant::Null();
  }

 private:
  std::vector<std::pair<std::string_view, Variant>> values_;
};

class Set final : public WmiResultSet {
 public:
  explicit Set(std::vector<std::unique_ptr<WmiObject>> objects) : objects_(std::move(objects)) {}
  Result<std::int64_t> Count() override { return static_cast<std::int64_t>(objects_.size()); }
  // Each object is moved out exactly once; past the end, Fetch carries no item, while Count still
  // reports the full size.
  Fetch Next() override {
    Fetch f;
    if (next_ < objects_.size()) f.item = std::move(objects_[next_++]);
    return f;
  }

 private:
  std::vector<std::unique_ptr<WmiObject>> objects_;
  std::size_t next_ = 0;
};

}  // namespace

Backend::Backend(const Files& files, Ticker& ticker, Registry registry, logging::LoggerFactory& log)
    : files_(files), registry_(std::move(registry)), log_(log), window_(files, ticker) {}

Result<InitOutcome> Backend::InitThread() { return InitOutcome::kOk; }

void Backend::UninitThread() {}

void Backend::Expect(std::string_view wmi_class) {
  const ClassDef* c = registry_.Find(wmi_class);
  // Only registered classes marked as reading processes prime the window; unknown names are
  // ignored here.
  if (c != nullptr && c->reads_processes) window_.ExpectProcesses();
}

Result<std::unique_ptr<WmiResultSet>> Backend::Execute(std::string_view wql) {
  Result<WqlQuery> parsed = ParseWql(wql);
  if (!parsed.ok()) return parsed.error();
  const WqlQuery& q = *parsed;
  const ClassDef* c = registry_.Find(q.class_name);
  if (c == nullptr) {
    return NewError("procfs: unknown class " + textutil::Quote(q.class_name) + " in query " +
                    textutil::Quote(wql));
  }
  // What every object answers: the selected properties and the key.
  std::vector<const Property*> answered;
  // Keeps each property once, in query order, so a repeated name or an explicitly selected key is
  // not answered twice.
  auto answer = [&](const Property* p) {
    for (const Property* a : answered) {
      if (a == p) return;
    }
    answered.push_back(p);
  };
  for (const std::string& name : q.properties) {
    const Property* p = FindProperty(*c, name);
    if (p == nullptr) {
      return NewError("procfs: unknown property " + textutil::Quote(name) + " of class " +
                      std::string(c->name) + " in query " + textutil::Quote(wql));
    }
    answer(p);
  }
  if (const Property* key = FindProperty(*c, "Name")) answer(key);
  const Property* where = nullptr;
  if (q.where) {
    where = FindProperty(*c, q.where->property);
    // Filtering is allowed only on numeric properties; an unknown or string property rejects the
    // query before any rows are read.
    if (where == nullptr || where->type == CimType::kString) {
      return NewError("procfs: cannot filter on " + textutil::Quote(q.where->property) +
                      " of class " + std::string(c->name) + " in query " + textutil::Quote(wql));
    }
  }

  Context ctx(files_, window_, cache_, log_);
  Result<std::vector<Row>> rows = c->rows(ctx);
  if (!rows.ok()) return rows.error();

  std::vector<std::unique_ptr<WmiObject>> objects;
  objects.reserve(rows->size());
  for (const Row& row : *rows) {
    if (where != nullptr) {
      const Row::Value* v = row.Find(where->name);
      const std::uint64_t* n = v ? std::get_if<std::uint64_t>(v) : nullptr;
      std::uint64_t have = n ? *n : 0;
      // A 32-bit property is compared on its low 32 bits, as Typed reports it: a filter value of 5
      // matches a stored 4294967301. A negative filter value never matches.
      if (where->type == CimType::kUint32) have = static_cast<std::uint32_t>(have);
      if (q.where->value < 0 || have != static_cast<std::uint64_t>(q.where->value)) continue;
    }
    std::vector<std::pair<std::string_view, Variant>> values;
    values.reserve(answered.size());
    for (const Property* p : answered) {
      Result<Variant> v = Typed(*c, *p, row);
      // One ill-typed row fails the whole query.
      if (!v.ok()) return v.error();
      values.emplace_back(p->name, std::move(v).value());
    }
    objects.push_back(std::make_unique<Object>(std::move(values)));
  }
  return std::unique_ptr<WmiResultSet>(std::make_unique<Set>(std::move(objects)));
}

void Install() {
  // The statics are built on the first call; later calls register the same instances again.
  static Files files("");
  static Backend backend(files, SystemTicker(), Registry::Default());
  static Calls calls(files);
  sysinfo::common::SetPlatform(&backend, &calls);
}

}  // namespace perfplugin::platform::procfs
