#pragma once
// Runs one prompt on a pair of streams. Private to the terminal library; the UI is the way in.
#include <string>
#include <vector>

#include "terminal/prompt.h"
#include "terminal/streams.h"

namespace tessary::terminal::detail {

struct Asked {
  Answer answer;
  int index = -1;            // single choice: the chosen option
  std::vector<int> indexes;  // multiple choice: the chosen options, ascending
};

// Asks `prompt` until it gets an answer that `validate` (when set) accepts. Interactive when `in`
// is a terminal, one line per question otherwise. Complaints about an answer go to `err`.
Result<Asked> AskPrompt(const Prompt& prompt, const Validator& validate, InStream& in, OutStream& out,
                        OutStream& err);

}  // namespace tessary::terminal::detail
