/*
 * Parses the narrow WQL grammar with one cursor, pos_, moving forward through the text. Parse
 * follows the grammar step by step. Helpers such as Keyword and Name move pos_ only when they
 * match. Fail reports the reason with the current pos_ as its offset, so where the cursor stands
 * when a step fails is the offset in the error.
 */
#include "platform/procfs/wql.h"

#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/quote.h"

namespace perfplugin::platform::procfs {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<WqlQuery> Parse() {
    WqlQuery q;
    if (!Keyword("SELECT")) return Fail("expected SELECT");
    if (!Blanks()) return Fail("expected a blank after SELECT");
    for (;;) {
      std::string name;
      if (!Name(&name)) return Fail("expected a property name");
      q.properties.push_back(std::move(name));
      // Blanks after a name are consumed only to look for a comma. Without a comma, the cursor
      // returns to the name's end so that the Blanks check below can require the blanks before
      // FROM. "SELECT Name Size" thus fails at Size's offset.
      std::size_t mark = pos_;
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        SkipBlanks();
        continue;
      }
      pos_ = mark;
      break;
    }
    if (!Blanks()) return Fail("expected \",\" or a blank");
    if (!Keyword("FROM")) return Fail("expected \",\" or FROM");
    if (!Blanks()) return Fail("expected a blank after FROM");
    if (!Name(&q.class_name)) return Fail("expected a class name");
    std::size_t mark = pos_;
    bool blank = Blanks();
    // Trailing blanks after the class name are allowed. Any other character with no blank before
    // it fails at the class name's end, as with "X;".
    if (AtEnd()) return q;
    if (!blank) return Fail("unexpected character");
    pos_ = mark;
    Blanks();
    if (!Keyword("WHERE")) return Fail("expected WHERE or the end");
    if (!Blanks()) return Fail("expected a blank after WHERE");
    WqlCondition cond;
    if (!Name(&cond.property)) return Fail("expected a property name");
    SkipBlanks();
    if (Peek() != '=') return Fail("expected \"=\"");
    ++pos_;
    SkipBlanks();
    std::size_t start = pos_;
    // Only a sign and digits are scanned, and ParseInt64 checks the range. On failure the cursor
    // goes back to the number's start, so "A = -" fails at the '-'.
    if (Peek() == '+' || Peek() == '-') ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    Result<std::int64_t> n = textutil::ParseInt64(text_.substr(start, pos_ - start));
    if (!n.ok()) {
      pos_ = start;
      return Fail("expected an integer (" + n.error()->Error() + ")");
    }
    cond.value = *n;
    q.where = std::move(cond);
    SkipBlanks();
    if (!AtEnd()) return Fail("unexpected text after the condition");
    return q;
  }

 private:
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ == text_.size(); }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  // One or more blanks.
  bool Blanks() {
    std::size_t start = pos_;
    SkipBlanks();
    return pos_ > start;
  }
  // `word` in any letter case, ending at a non-name character.
  bool Keyword(std::string_view word) {
    // pos_ never exceeds the text's size, so this subtraction cannot wrap.
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text_[pos_ + i];
      // Only the text is upper-cased, so `word` must be passed in upper case.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    std::size_t end = pos_ + word.size();
    // The keyword must end at a non-name character, so "SELECTName" is not SELECT followed by a
    // name.
    if (end < text_.size() && IsNameChar(text_[end])) return false;
    pos_ = end;
    return true;
  }
  bool Name(std::string* out) {
    if (!IsNameStart(Peek())) return false;
    std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    *out = std::string(text_.substr(start, pos_ - start));
    return true;
  }
  Error Fail(const std::string& reason) const {
    return NewError("procfs: cannot parse query " + textutil::Quote(text_) + ": " + reason +
                    " at offset " + std::to_string(pos_));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<WqlQuery> ParseWql(std::string_view text) { return Parser(text).Parse(); }

}  // namespace perfplugin::platform::procfs
