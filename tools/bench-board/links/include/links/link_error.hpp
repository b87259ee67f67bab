// A real line or socket that can't be had: the runner prints what() as its
// one line on stderr and exits 2.
#ifndef BENCH_LINKS_LINK_ERROR_HPP
#define BENCH_LINKS_LINK_ERROR_HPP

#include <stdexcept>

namespace links {

class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace links

#endif  // BENCH_LINKS_LINK_ERROR_HPP
