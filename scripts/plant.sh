#!/usr/bin/env bash
# Plants a fault into a scratch copy of HEAD and runs the tests on it, to check
# that a test catches that fault.
#
#   scripts/plant.sh FILE LINE 'replacement line' [GTEST_FILTER]
#   scripts/plant.sh FILE 'sed expression'        [GTEST_FILTER]
#
# FILE is a path in the repository. The first form replaces line LINE of FILE
# by the text given, unchanged; the second runs `sed -e` on FILE. The scratch
# copy is a git worktree of HEAD in build-plant/src with its own build folder
# build-plant/build; it is reset to HEAD before every plant, so after the
# first build only the touched units are compiled again and relinked. Your
# own working tree is never written: commit the test you want to check first.
# Without GTEST_FILTER the suites of the unit's mirrored test
# (tests/<path>/<name>_test.cpp, tests/<path>/<name>/*_test.cpp) run, or
# every test when there is none.
#
# Prints the planted change and the tests that failed. Exit status: 0 when at
# least one test failed (the fault was seen), 1 when every test passed (the
# fault went unseen), 2 when the plant could not be made, built or run.
# PLANT_TARGET=corvane_xtests runs the X server tests (under xvfb-run);
# PLANT_DIR moves the scratch folder; JOBS sets the build's parallelism (8).
# The scratch worktree goes with: git worktree remove --force build-plant/src
set -uo pipefail

die() { echo "plant: $*" >&2; exit 2; }

[[ $# -ge 2 && $# -le 4 ]] ||
  die "usage: plant.sh FILE LINE 'replacement' [FILTER] | plant.sh FILE 'sed expression' [FILTER]"
root=$(git -C "$(dirname "${BASH_SOURCE[0]}")" rev-parse --show-toplevel) || die "not in a git repository"
file=$(realpath -m --relative-to="$root" "$1")
shift
if [[ $1 =~ ^[0-9]+$ ]]; then
  [[ $# -ge 2 ]] || die "a line number needs its replacement text"
  line=$1 text=$2 sed_expr=
  shift 2
else
  line= text= sed_expr=$1
  shift
fi
filter=${1:-}
target=${PLANT_TARGET:-corvane_tests}
scratch=${PLANT_DIR:-$root/build-plant}
src=$scratch/src build=$scratch/build
head=$(git -C "$root" rev-parse HEAD) || die "no HEAD"
git -C "$root" cat-file -e "$head:$file" 2>/dev/null || die "$file is not a file of HEAD"

mkdir -p "$scratch"
exec 9>"$scratch/lock"
flock -n 9 || die "another plant runs in $scratch"

# The scratch copy: HEAD exactly, with the fetched files (models, the speech
# library) that git ignores linked from your tree.
if [[ ! -e $src/.git ]]; then
  git -C "$root" worktree add --detach -q "$src" "$head" || die "cannot make the worktree $src"
else
  git -C "$src" checkout -q --detach -f "$head" && git -C "$src" reset -q --hard &&
    git -C "$src" clean -qfd -e /data/ml_models -e /third_party || die "cannot reset $src to HEAD"
fi
while IFS= read -r fetched; do
  fetched=${fetched%/}
  [[ -e $src/$fetched || -L $src/$fetched ]] || ln -s "$root/$fetched" "$src/$fetched"
done < <(git -C "$root" ls-files --others --ignored --exclude-standard --directory -- \
           data/ml_models third_party)

# The plant.
if [[ -n $line ]]; then
  lines=$(wc -l < "$src/$file")
  (( line >= 1 && line <= lines )) || die "$file has no line $line (it has $lines)"
  PLANT_TEXT=$text awk -v n="$line" 'NR == n { print ENVIRON["PLANT_TEXT"]; next } { print }' "$src/$file" \
    > "$src/$file.plant" && mv "$src/$file.plant" "$src/$file" || die "cannot write $file"
else
  sed -i -e "$sed_expr" "$src/$file" || die "sed failed on $file"
fi
git -C "$src" diff --quiet -- "$file" && die "the plant changed nothing in $file"
echo "== planted into $file (HEAD ${head:0:10})"
git -C "$src" --no-pager diff --no-color -U0 -- "$file" | sed -n '/^@@/,$p'

# Build: configured once; later plants rebuild what the change touches.
if [[ ! -f $build/build.ninja ]]; then
  launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_BENCH=OFF \
    "${launcher[@]}" > "$scratch/configure.log" 2>&1 || die "configuring failed: $scratch/configure.log"
fi
echo "== building $target"
if ! ninja -C "$build" -j"${JOBS:-8}" "$target" > "$scratch/build.log" 2>&1; then
  grep -m 20 -E "error|Error" "$scratch/build.log"
  die "the planted copy does not build: $scratch/build.log"
fi

# The tests of the unit, when the caller named none.
if [[ -z $filter ]]; then
  stem=${file%.*}
  mirrors=("$src/tests/$stem"_test.cpp "$src/tests/$stem"/*_test.cpp)
  suites=$(grep -hoE '^TEST(_F|_P)?\([A-Za-z0-9_]+' "${mirrors[@]}" 2>/dev/null | sed 's/.*(//' | sort -u |
           sed 's/$/.*/' | paste -sd:)
  filter=${suites:-*}
fi
program=$build/tests/$target
runner=()
[[ $target == corvane_xtests ]] && runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
echo "== running $target --gtest_filter=$filter"
(cd "$build/tests" && QT_QPA_PLATFORM=offscreen timeout "${PLANT_TIMEOUT:-1800}" "${runner[@]}" "$program" \
  --gtest_filter="$filter") > "$scratch/test.log" 2>&1
status=$?

ran=$(grep -m 1 -oE '^\[==========\] Running [0-9]+ test' "$scratch/test.log" | grep -oE '[0-9]+')
failed=$(grep -E '^\[  FAILED  \] [A-Za-z0-9_/.]+' "$scratch/test.log" | grep -v 'listed below' |
         sed -E 's/^\[  FAILED  \] ([^ ]+).*/\1/' | sort -u)
if [[ -n $failed ]]; then
  echo "== caught: $(wc -l <<< "$failed") of $ran tests failed"
  sed 's/^/   /' <<< "$failed"
  exit 0
fi
if (( status != 0 )); then
  [[ ${ran:-0} != 0 ]] || die "the tests did not run (status $status): $scratch/test.log"
  # A crash or a hang is seen as well: the suite does not pass.
  what="crashed (status $status)"
  (( status == 124 )) && what="hung and was stopped after ${PLANT_TIMEOUT:-1800} s"
  echo "== caught: the test program $what; the last lines of $scratch/test.log:"
  tail -5 "$scratch/test.log" | sed 's/^/   /'
  exit 0
fi
[[ ${ran:-0} != 0 ]] || die "no test matches the filter '$filter'"
echo "== UNSEEN: all $ran tests passed on the planted copy"
exit 1
