#include "raster/Kernels.h"

#include <cmath>

namespace vorlo {

namespace {

// Intermediate results are carried in extended precision; F32 is the one
// rounding to a float at each stored value.
using Ext = long double;
inline float F32(Ext x) { return static_cast<float>(x); }

constexpr Ext kPi = 3.141592653589793238462643383279502884L;

template <typename T>
std::unique_ptr<TCustomKernel> Make() {
  return std::make_unique<T>();
}

}  // namespace

float TBoxKernel::Evaluate(float x) const { return (x >= -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TLinearKernel::Evaluate(float x) const {
  if (x < -1.0f) return 0.0f;
  if (x < 0.0f) return F32(1.0L + Ext(x));
  if (x < 1.0f) return F32(1.0L - Ext(x));
  return 0.0f;
}

float TCosineKernel::Evaluate(float x) const {
  const Ext a = std::fabs(Ext(x));
  if (a >= 1.0L) return 0.0f;
  return F32((std::cos(kPi * a) + 1.0L) / 2.0L);
}

float TSplineKernel::Evaluate(float x) const {
  const float a = std::fabs(x);
  if (a < 1.0f) {
    const float s = F32(Ext(a) * a);
    return F32(0.5L * s * a - s + 2.0L / 3.0L);
  }
  if (a < 2.0f) {
    const float t = F32(2.0L - a);
    return F32(Ext(t) * t * (1.0L / 6.0L) * t);
  }
  return 0.0f;
}

void TCubicKernel::SetCoeff(float v) {
  if (v != FCoeff) FCoeff = v, Changed();
}

float TCubicKernel::Evaluate(float x) const {
  const Ext a = std::fabs(Ext(x));
  const Ext k = FCoeff;
  if (a < 1.0L) return F32((k + 2.0L) * a * a * a - (k + 3.0L) * a * a + 1.0L);
  if (a < 2.0L) return F32(k * (a * a * a - 5.0L * a * a + 8.0L * a - 4.0L));
  return 0.0f;
}

float TMitchellKernel::Evaluate(float x) const {
  const float a = std::fabs(x);
  if (a >= 2.0f) return 0.0f;
  const float s = F32(Ext(a) * a);
  const float c = F32(Ext(s) * a);
  if (a < 1.0f) return F32((7.0L * c - 12.0L * s + 16.0L / 3.0L) / 6.0L);
  return F32((-7.0L / 3.0L * c + 12.0L * s - 20.0L * a + 32.0L / 3.0L) / 6.0L);
}

void THermiteKernel::SetBias(float v) {
  if (v != FBias) FBias = v, Changed();
}

void THermiteKernel::SetTension(float v) {
  if (v != FTension) FTension = v, Changed();
}

float THermiteKernel::Evaluate(float x) const {
  // A sample at s between points n and n + 1 (t = s - n) is
  //   h00 P[n] + h10 M[n] + h01 P[n+1] + h11 M[n+1]
  // with the tangents M[i] = m0 (P[i] - P[i-1]) + m1 (P[i+1] - P[i]). The
  // weight of the point at distance x = s - j is its coefficient there, which
  // depends on which of the four points j is: floor(x) = 1, 0, -1 or -2.
  const Ext z = std::floor(Ext(x));
  const Ext t = Ext(x) - z;
  const Ext m0 = (1.0L - FTension) * (1.0L + FBias) / 2.0L;
  const Ext m1 = (1.0L - FTension) * (1.0L - FBias) / 2.0L;
  const Ext t2 = t * t, t3 = t2 * t;
  const Ext h00 = 2.0L * t3 - 3.0L * t2 + 1.0L;
  const Ext h10 = t3 - 2.0L * t2 + t;
  const Ext h01 = -2.0L * t3 + 3.0L * t2;
  const Ext h11 = t3 - t2;
  if (z == 1.0L) return F32(-m0 * h10);
  if (z == 0.0L) return F32(h00 + h10 * (m0 - m1) - m0 * h11);
  if (z == -1.0L) return F32(h01 + m1 * h10 + (m0 - m1) * h11);
  if (z == -2.0L) return F32(m1 * h11);
  return 0.0f;
}

float Sinc(float y) {
  if (y == 0.0f) return 1.0f;
  const float p = F32(kPi * y);
  // The quotient is first taken in double precision, whose error (a few units
  // in its 53rd bit) is far below a float's rounding step: unless it lies
  // within 2^-40 of the midpoint between two floats, it rounds to the same
  // float as the extended quotient. Only then is the extended one computed.
  const double q = std::sin(double(p)) / double(p);
  const float f = float(q);
  if (std::isfinite(f) && double(f) != q) {
    const float next = std::nextafter(f, q > double(f) ? HUGE_VALF : -HUGE_VALF);
    const double midpoint = (double(f) + double(next)) / 2;
    if (std::fabs(q - midpoint) > std::fabs(q) * 0x1p-40) return f;
  }
  return F32(std::sin(Ext(p)) / p);
}

void TWindowedSincKernel::SetWidth(float v) {
  v = std::min(v, 4.0f);
  if (v != FWidth) FWidth = v, Changed();
}

float TWindowedSincKernel::Evaluate(float x) const {
  const float a = std::fabs(x);
  if (a >= FWidth) return 0.0f;
  return F32(Ext(Sinc(a)) * WindowFactor(a));
}

float TLanczosKernel::WindowFactor(float x) const { return Sinc(F32(Ext(x) / FWidth)); }

void TGaussianKernel::SetSigma(float v) {
  if (v != FSigma) FSigma = v, Changed();
}

float TGaussianKernel::WindowFactor(float x) const { return F32(std::exp2(-Ext(x) * x / FSigma)); }

float TBlackmanKernel::WindowFactor(float x) const {
  const Ext u = kPi * x / FWidth;
  return F32(0.42L + 0.5L * std::cos(u) + 0.08L * std::cos(2.0L * u));
}

float THannKernel::WindowFactor(float x) const { return F32(0.5L + 0.5L * std::cos(kPi * x / FWidth)); }

float THammingKernel::WindowFactor(float x) const { return F32(0.54L + 0.46L * std::cos(kPi * x / FWidth)); }

void TSinshKernel::SetWidth(float v) {
  if (v != FWidth) FWidth = v, Changed();
}

void TSinshKernel::SetCoeff(float v) {
  if (v != FCoeff) FCoeff = v, Changed();
}

float TSinshKernel::Evaluate(float x) const {
  if (x == 0.0f) return 1.0f;
  const Ext u = kPi * x;
  return F32(std::sin(u) * FCoeff / std::sinh(u * FCoeff));
}

const std::vector<TKernelClass>& KernelClasses() {
  static const std::vector<TKernelClass> classes = {
      {"TBoxKernel", &Make<TBoxKernel>},           {"TLinearKernel", &Make<TLinearKernel>},
      {"TCosineKernel", &Make<TCosineKernel>},     {"TSplineKernel", &Make<TSplineKernel>},
      {"TCubicKernel", &Make<TCubicKernel>},       {"TMitchellKernel", &Make<TMitchellKernel>},
      {"TLanczosKernel", &Make<TLanczosKernel>},   {"TGaussianKernel", &Make<TGaussianKernel>},
      {"TBlackmanKernel", &Make<TBlackmanKernel>}, {"THannKernel", &Make<THannKernel>},
      {"THammingKernel", &Make<THammingKernel>},   {"TSinshKernel", &Make<TSinshKernel>},
      {"THermiteKernel", &Make<THermiteKernel>},
  };
  return classes;
}

TKernelFactory FindKernelClass(std::string_view name) {
  for (const TKernelClass& c : KernelClasses())
    if (c.Name == name) return c.Create;
  return nullptr;
}

}  // namespace vorlo
