# What the EDK II build scripts (scripts/edk2-build.sh, scripts/edk2-build-aarch64.sh) share;
# sourced by them.

# copy_package PACKAGE STAGED INTO [FILE TARGET]: PACKAGE into the folder INTO, as an integrator
# copies it, through the folder STAGED (made anew); with FILE, FILE in TARGET's place (a
# variant's binary). Files whose bytes did not change keep their time, so that EDK II rebuilds
# nothing for them.
copy_package() {
  local package=$1 staged=$2 into=$3
  shift 3
  rm -rf "$staged"
  cp -R "$package/." "$staged"
  [ $# -eq 0 ] || cp "$1" "$staged/$2"
  mkdir -p "$into"
  (cd "$staged" && find . -type f) | while read -r file; do
    if ! cmp -s "$staged/$file" "$into/$file"; then
      mkdir -p "$(dirname "$into/$file")"
      cp "$staged/$file" "$into/$file"
    fi
  done
}
