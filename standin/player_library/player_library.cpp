// player-library: makes, imports and shows the library of C:\Player (under DRIVE_C), shows
// what a run would do and undoes runs, and chooses where a run starts; each command in a file
// of its own (commands.h), what they share in shared.h.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "shared.h"

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "--help" && argc == 2) {
    std::cout << kUsage;
    return 0;
  }
  if (command == "demo" && argc == 2) return MakeDemo();
  if (command == "show" && argc == 2) return Show();
  if (command == "preview" && argc == 2) return Preview();
  if (command == "undo" && argc == 2) return Undo();
  if (command == "history" && argc == 2) return ShowHistory();
  if (command == "current" && argc <= 3)
    return Current(argc == 3 ? std::optional<std::string>(argv[2]) : std::nullopt);
  if (command == "import") return Import(std::vector<std::string>(argv + 2, argv + argc));
  return Usage();
}
