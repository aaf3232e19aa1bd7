# The release build every benchmark measures, sourced by the scripts in
# bench/ from the top of the tree: zelto and its fetch helper in
# build-bench/, built quietly (ccache when there is one), leaving
#   $zelto      the binary to measure (build-bench/zelto)
#   heading     prints "zelto COMMIT[ on BOARD], N CPUs", the figures' first line
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF \
  $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
built=$(cmake --build build-bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zelto zelto-fetch 2>&1) ||
  { echo "$built" >&2; exit 1; }
zelto=build-bench/zelto
heading() {
  echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?')${1:+ on $1}, $(nproc) CPUs"
}
