/*
 * Gives Value its copy, copy-assignment, destructor and equality, each walking nested arrays and
 * objects with an explicit work list instead of recursion. Copying and comparing push (source,
 * target) pairs onto a vector and handle one pair per step. Destruction first moves nested
 * children out into a pending vector, so each Value is destroyed only after its containers are
 * empty.
 */
#include "pluginlib/json/value.h"

namespace perfplugin::json {
namespace {

// True only for a non-empty Array or Object; text, numbers, booleans and null have no children.
bool HasChildren(const Value& v) {
  if (const Array* a = v.get_if<Array>()) return !a->empty();
  if (const Object* o = v.get_if<Object>()) return !o->empty();
  return false;
}

// Moves the children of `v` to `out`, leaving `v` an empty container.
void TakeChildren(Value& v, std::vector<Value>& out) {
  if (Array* a = v.get_if<Array>()) {
    for (Value& c : *a) out.push_back(std::move(c));
    a->clear();
  } else if (Object* o = v.get_if<Object>()) {
    for (auto& kv : *o) out.push_back(std::move(kv.second));
    o->clear();
  }
}

}  // namespace

Value::Value(const Value& other) {
  std::vector<std::pair<const Value*, Value*>> todo = {{&other, this}};
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    if (const Array* sa = src->get_if<Array>()) {
      // The array is sized up front with null placeholders; it is never resized later, so the
      // child pointers queued below stay valid.
      Array& da = dst->v_.emplace<Array>(sa->size());
      for (std::size_t i = 0; i < sa->size(); ++i) todo.emplace_back(&(*sa)[i], &da[i]);
    } else if (const Object* so = src->get_if<Object>()) {
      Object& d = dst->v_.emplace<Object>();
      for (const auto& [key, child] : *so) {
        // Keys arrive sorted, so inserting at the end is cheap. Map nodes never move, so the
        // queued pointer stays valid.
        todo.emplace_back(&child, &d.emplace_hint(d.end(), key, Value())->second);
      }
    } else if (const std::string* text = src->get_if<std::string>()) {
      dst->v_.emplace<std::string>(*text);
    } else if (const double* number = src->get_if<double>()) {
      dst->v_.emplace<double>(*number);
    } else if (const bool* b = src->get_if<bool>()) {
      dst->v_.emplace<bool>(*b);
    } else {
      dst->v_.emplace<std::nullptr_t>();
    }
  }
}

Value& Value::operator=(const Value& other) {
  // Builds a full copy first, then move-assigns it; the old contents go away in that move.
  if (this != &other) *this = Value(other);
  return *this;
}

Value::~Value() {
  // Only a grandchild makes the default destruction recurse.
  bool deep = false;
  if (const Array* a = get_if<Array>()) {
    // With no grandchild, the default destruction recurses only one level, so the work list is
    // skipped.
    for (const Value& c : *a) deep = deep || HasChildren(c);
  } else if (const Object* o = get_if<Object>()) {
    for (const auto& kv : *o) deep = deep || HasChildren(kv.second);
  }
  if (!deep) return;
  std::vector<Value> pending;
  TakeChildren(*this, pending);
  while (!pending.empty()) {
    // Each popped value gives up its children before it is destroyed at the end of the iteration.
    Value v = std::move(pending.back());
    pending.pop_back();
    TakeChildren(v, pending);
  }
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> todo = {{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    // Equal kinds let the dereferences below assume that y holds the same container.
    if (x->kind() != y->kind()) return false;
    if (const Array* xa = x->get_if<Array>()) {
      const Array& ya = *y->get_if<Array>();
      if (xa->size() != ya.size()) return false;
      for (std::size_t i = 0; i < xa->size(); ++i) todo.emplace_back(&(*xa)[i], &ya[i]);
    } else if (const Object* xo = x->get_if<Object>()) {
      const Object& yo = *y->get_if<Object>();
      if (xo->size() != yo.size()) return false;
      // Both maps are sorted, so walking them together matches members by position.
      for (auto i = xo->begin(), j = yo.begin(); i != xo->end(); ++i, ++j) {
        if (i->first != j->first) return false;
        todo.emplace_back(&i->second, &j->second);
      }
    } else if (x->v_ != y->v_) {
      return false;
    }
  }
  return true;
}

}  // namespace perfplugin::json
