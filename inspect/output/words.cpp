/*
 * Lower-cases, matches and wraps text, counting bytes rather than characters. The search for the
 * closest word folds both sides to lower case before it measures their distance; wrapping is
 * independent of it.
 */
#include "inspect/output/words.h"

#include <algorithm>
#include <cstdint>

namespace inspect {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

namespace {

// Keeps one row of the table: row[j] is the cost of turning the first i bytes of `a` into the
// first j of `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string Closest(const std::string& word, const std::vector<std::string>& candidates, bool onlyIfClose) {
  const std::string lower = Lower(word);
  std::string best;
  // One past the largest distance accepted, because the comparison below is strict: 9 letters give
  // 9 / 3 + 1 = 4, so 3 edits pass. On a tie the earlier candidate stays.
  std::size_t bestDistance = onlyIfClose ? std::max<std::size_t>(1, lower.size() / 3) + 1 : SIZE_MAX;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(lower, Lower(candidate));
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent) {
  std::string out;
  std::size_t column = 0;
  const auto newLine = [&] {
    out += '\n' + std::string(indent, ' ');
    column = indent;
  };
  bool firstInLine = true;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '\n') {
      newLine();
      firstInLine = true;
      ++at;
      continue;
    }
    std::size_t end = text.find_first_of(" \n", at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!firstInLine && column + 1 + word.size() > width) {
      newLine();
      firstInLine = true;
    }
    if (!firstInLine) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    firstInLine = false;
    // Skips one space only, so a doubled space gives an empty word and is kept within a line; a
    // line break stays for the next round.
    at = end < text.size() && text[end] == ' ' ? end + 1 : end;
  }
  return out;
}

}  // namespace inspect
