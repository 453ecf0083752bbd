#!/usr/bin/env bash
# dbftool's bash completion, as bash runs it: commands, a command's options, the tag names of
# the table on the line.   completion_test.sh DBFTOOL COMPLETION WORK
set -eu
dbftool=$(realpath "$1") completion=$(realpath "$2") work=$3
source /usr/share/bash-completion/bash_completion
source "$completion"
PATH=$(dirname "$dbftool"):$PATH
rm -rf "$work" && mkdir -p "$work" && cd "$work"
dbftool create t.dbf NAME:C:10 N:N:5 >/dev/null
dbftool index t.dbf BYNAME NAME >/dev/null
dbftool index t.dbf BYN N >/dev/null
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _dbftool dbftool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  echo "${COMPREPLY[*]}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  if [[ " $got " != *" $want "* ]]; then
    echo "completing '$*': '$want' not among '$got'" >&2
    exit 1
  fi
}
expect csv dbftool c
expect check dbftool c
expect droptag dbftool d
expect --order dbftool csv t.dbf --o
expect --deleted dbftool csv t.dbf --d
expect --ndx dbftool append t.dbf rows.csv --n
expect BYNAME dbftool csv t.dbf --order ""
expect BYN dbftool seek t.dbf B
expect BYNAME dbftool droptag t.dbf B
echo "completion ok"
