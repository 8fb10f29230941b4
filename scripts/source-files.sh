# Sourced by the check scripts (run from the checkout's top).
# Every source file of the checkout, new ones too; without git, every file under the folders.
source_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp'
  else
    find . -path ./build\* -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' \
         -o -name '*.cc' -o -name '*.cpp' \) -print | sed 's#^\./##'
  fi
}

# Every file of the checkout, whatever its kind (what an include may name).
tree_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . -path ./build\* -prune -o -type f -print | sed 's#^\./##'
  fi
}
