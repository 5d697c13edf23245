#pragma once
// A visitor made of lambdas, one per alternative: std::visit(Overloaded{...},
// v) does not compile while an alternative has no lambda, so adding one to a
// variant points at every place that must handle it.

namespace ravlin::utils {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace ravlin::utils
