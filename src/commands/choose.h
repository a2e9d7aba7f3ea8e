#pragma once
// Choosing several of a listing's items in one question.
#include <string>
#include <vector>

#include "base/error.h"
#include "terminal/ui.h"

namespace tessary::commands {

// The items chosen in the multiple choice `prompt`, which offers `label(item)` for each item.
// Choices map back by position, so that two items with the same label stay distinct, and the
// result is in the order of the items' positions in the list, each chosen item once (the answer
// gives its positions sorted), whatever order they were picked in.
template <class T, class Label>
Result<std::vector<T>> ChooseSeveral(terminal::UI& ui, terminal::MultiSelectPrompt prompt,
                                     const std::vector<T>& items, Label label) {
  prompt.Options.clear();
  prompt.Options.reserve(items.size());
  for (const T& item : items) prompt.Options.push_back(label(item));
  std::vector<int> chosen;
  if (auto r = ui.AskOne(&chosen, prompt); !r) return Fail(r.error());
  std::vector<T> picked;
  for (int i : chosen) {
    if (i >= 0 && static_cast<std::size_t>(i) < items.size())
      picked.push_back(items[static_cast<std::size_t>(i)]);
  }
  return picked;
}

}  // namespace tessary::commands
