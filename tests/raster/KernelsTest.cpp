#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "raster/Kernels.h"

namespace vorlo {
namespace {

std::unique_ptr<TCustomKernel> Create(std::string_view name) {
  TKernelFactory f = FindKernelClass(name);
  EXPECT_NE(f, nullptr) << name;
  return f ? f() : nullptr;
}

TEST(Kernels, RegistryHoldsTheThirteenClassesInOrder) {
  struct Row {
    const char* name;
    float radius;
    bool clamps;
  };
  const Row rows[] = {
      {"TBoxKernel", 1, false},    {"TLinearKernel", 1, false},  {"TCosineKernel", 1, false},
      {"TSplineKernel", 2, true},  {"TCubicKernel", 2, true},    {"TMitchellKernel", 2, true},
      {"TLanczosKernel", 3, true}, {"TGaussianKernel", 3, true}, {"TBlackmanKernel", 3, true},
      {"THannKernel", 3, true},    {"THammingKernel", 3, true},  {"TSinshKernel", 3, true},
      {"THermiteKernel", 2, true},
  };
  const auto& classes = KernelClasses();
  ASSERT_EQ(classes.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(classes[i].Name, rows[i].name);
    auto k = classes[i].Create();
    EXPECT_EQ(k->ClassName(), rows[i].name);
    EXPECT_EQ(k->SupportRadius(), rows[i].radius);
    EXPECT_EQ(k->NeedsClamping(), rows[i].clamps);
    EXPECT_EQ(k->Clone()->ClassName(), rows[i].name);
  }
  EXPECT_EQ(FindKernelClass("TNoSuchKernel"), nullptr);
}

// Values whose exact result is a simple fraction: the kernel must return that
// fraction rounded to a float.
TEST(Kernels, RationalValuesAreExact) {
  const float justOutside = std::nextafter(0.5f, 1.0f);
  struct Case {
    const char* kernel;
    float x;
    double expected;
  };
  const Case cases[] = {
      {"TBoxKernel", 0.5f, 1},
      {"TBoxKernel", -0.5f, 1},
      {"TBoxKernel", justOutside, 0},
      {"TLinearKernel", 0.25f, 0.75},
      {"TLinearKernel", -0.25f, 0.75},
      {"TLinearKernel", 1, 0},
      {"TLinearKernel", -1, 0},
      {"TSplineKernel", 0, 2.0 / 3},
      {"TSplineKernel", 1, 1.0 / 6},
      {"TSplineKernel", 0.5f, 23.0 / 48},
      {"TSplineKernel", -1.5f, 1.0 / 48},
      {"TSplineKernel", 2, 0},
      {"TMitchellKernel", 0, 8.0 / 9},
      {"TMitchellKernel", 1, 1.0 / 18},
      {"TMitchellKernel", 0.5f, 77.0 / 144},
      {"TMitchellKernel", -1.5f, -5.0 / 144},
      {"TMitchellKernel", 2, 0},
      {"TCubicKernel", 0.5f, 0.5625},
      {"TCubicKernel", 1.5f, -0.0625},
      {"TCosineKernel", 0.5f, 0.5},
      {"TLanczosKernel", 0, 1},
      {"TLanczosKernel", 3, 0},
      {"TLanczosKernel", -3.5f, 0},
  };
  for (const Case& c : cases) {
    auto k = Create(c.kernel);
    EXPECT_EQ(k->Evaluate(c.x), float(c.expected)) << c.kernel << " at " << c.x;
  }
}

// Lanczos values in closed form, e.g. sinc(1/2) sinc(1/6) = 6 / pi^2. The
// kernel rounds pi x to a float on the way, so allow two float steps.
TEST(Kernels, LanczosMatchesClosedForm) {
  const double pi2 = std::numbers::pi * std::numbers::pi;
  const struct {
    float x;
    double expected;
  } cases[] = {{0.5f, 6 / pi2}, {-0.5f, 6 / pi2}, {1.5f, -4 / (3 * pi2)}, {2.5f, 6 / (25 * pi2)}};
  TLanczosKernel k;
  for (const auto& c : cases) {
    const float v = k.Evaluate(c.x);
    EXPECT_NEAR(v, c.expected, 2 * std::abs(std::nextafter(float(c.expected), 2.0f) - float(c.expected))) << c.x;
  }
  EXPECT_NEAR(k.Evaluate(1.0f), 0.0f, 1e-7f);
  EXPECT_NEAR(k.Evaluate(2.0f), 0.0f, 1e-7f);
}

// sinc(x) = sin(pi x) / (pi x) with pi x rounded to a float, then the sine and
// the quotient in extended precision and one rounding to a float; and Lanczos
// as the float product of sinc(x) and sinc(x / 3). Every value must agree to
// the bit, over a sweep of [0, 4] and around the zero crossings, where the
// quotient is smallest.
float SincExtended(float y) {
  if (y == 0.0f) return 1.0f;
  const float p = float(3.141592653589793238462643383279502884L * y);
  return float(std::sin((long double)p) / p);
}
TEST(Kernels, SincAndLanczosAgreeWithExtendedPrecision) {
  TLanczosKernel k;
  std::vector<float> xs;
  for (int i = 0; i <= 400000; ++i) xs.push_back(float(i) / 100000.0f);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> any(0.0f, 4.0f);
  for (int i = 0; i < 200000; ++i) xs.push_back(any(random));
  for (int n = 1; n <= 4; ++n) {
    float x = float(n);
    for (int i = 0; i < 1000; ++i) x = std::nextafter(x, 0.0f);
    for (int i = 0; i < 2000; ++i, x = std::nextafter(x, 5.0f)) xs.push_back(x);
  }
  for (const float x : xs) {
    ASSERT_EQ(Sinc(x), SincExtended(x)) << x;
    const float lanczos =
        x >= 3.0f ? 0.0f : float((long double)SincExtended(x) * SincExtended(float((long double)x / 3)));
    ASSERT_EQ(k.Evaluate(x), lanczos) << x;
    ASSERT_EQ(k.Evaluate(-x), lanczos) << x;
  }
}

// The spline and Mitchell expressions evaluated in 128-bit floating point,
// rounding to a float only where the kernel stores one. The kernels must agree
// to the bit, except where the Mitchell tail near 2 cancels down to rounding
// noise of the constants (both far below a weight step); evaluating step by
// step in float does not agree (checked too, so that this test can tell the
// two apart).
using Quad = __float128;
float SplineQuad(float x) {
  const float a = std::fabs(x);
  if (a < 1) {
    const float s = float(Quad(a) * a);
    return float(Quad(0.5) * s * a - s + Quad(2) / 3);
  }
  if (a < 2) {
    const float t = float(Quad(2) - a);
    return float(Quad(t) * t * (Quad(1) / 6) * t);
  }
  return 0;
}
float MitchellQuad(float x) {
  const float a = std::fabs(x);
  if (a >= 2) return 0;
  const float s = float(Quad(a) * a), c = float(Quad(s) * a);
  if (a < 1) return float((Quad(7) * c - Quad(12) * s + Quad(16) / 3) / 6);
  return float((-Quad(7) / 3 * c + Quad(12) * s - Quad(20) * a + Quad(32) / 3) / 6);
}
float SplineInFloat(float x) {
  const float a = std::fabs(x);
  if (a < 1) {
    const float s = a * a;
    return 0.5f * s * a - s + 2.0f / 3.0f;
  }
  if (a < 2) {
    const float t = 2 - a;
    return t * t * (1.0f / 6.0f) * t;
  }
  return 0;
}

TEST(Kernels, CubicsMatchAHigherPrecisionEvaluation) {
  TSplineKernel spline;
  TMitchellKernel mitchell;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-2.2f, 2.2f);
  int floatDiffers = 0;
  for (int i = 0; i < 20000; ++i) {
    const float x = dist(rng);
    ASSERT_EQ(spline.Evaluate(x), SplineQuad(x)) << x;
    const float m = mitchell.Evaluate(x), mq = MitchellQuad(x);
    if (std::fabs(mq) < 0x1p-20f)
      ASSERT_LT(std::fabs(m), 0x1p-20f) << x;
    else
      ASSERT_EQ(m, mq) << x;
    floatDiffers += spline.Evaluate(x) != SplineInFloat(x);
  }
  EXPECT_GT(floatDiffers, 1000);
}

// With tension and bias 0 the Hermite kernel is the Catmull-Rom spline, the
// cubic kernel with Coeff -0.5; with a bias it leans to one side.
TEST(Kernels, HermiteWithoutTensionOrBiasIsCatmullRom) {
  THermiteKernel hermite;
  TCubicKernel cubic;
  for (float x = -2.5f; x <= 2.5f; x += 0.0625f) EXPECT_NEAR(hermite.Evaluate(x), cubic.Evaluate(x), 1e-6f) << x;
  hermite.SetBias(0.5f);
  EXPECT_NE(hermite.Evaluate(0.5f), hermite.Evaluate(-0.5f));
  // Whatever the settings, the weights of the four points of a sample sum to 1.
  hermite.SetTension(0.3f);
  for (float t = 0; t < 1; t += 0.125f)
    EXPECT_NEAR(hermite.Evaluate(t + 1) + hermite.Evaluate(t) + hermite.Evaluate(t - 1) + hermite.Evaluate(t - 2), 1.0f,
                1e-6f);
}

TEST(Kernels, PropertySettersAnnounceOnlyRealChanges) {
  TLanczosKernel lanczos;
  int changes = 0;
  lanczos.OnChange = [&] { ++changes; };
  lanczos.SetWidth(3.0f);
  EXPECT_EQ(changes, 0);
  lanczos.SetWidth(5.0f);  // at most 4
  EXPECT_EQ(lanczos.Width(), 4.0f);
  EXPECT_EQ(lanczos.SupportRadius(), 4.0f);
  EXPECT_EQ(changes, 1);
  lanczos.SetWidth(4.5f);  // 4 again: no change
  EXPECT_EQ(changes, 1);
  lanczos.SetWidth(2.0f);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(lanczos.Evaluate(2.0f), 0.0f);
  // A copy keeps the settings but not the owner's handler.
  auto copy = lanczos.Clone();
  EXPECT_EQ(static_cast<TLanczosKernel&>(*copy).Width(), 2.0f);
  EXPECT_FALSE(copy->OnChange);

  TCubicKernel cubic;
  cubic.OnChange = [&] { ++changes; };
  cubic.SetCoeff(-0.5f);
  EXPECT_EQ(changes, 2);
  cubic.SetCoeff(-1.0f);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(cubic.Evaluate(1.5f), float(-1.0 * (3.375 - 11.25 + 12 - 4)));
}

TEST(Kernels, DefaultsOfTheOtherKernels) {
  EXPECT_EQ(TCubicKernel().Coeff(), -0.5f);
  EXPECT_EQ(TGaussianKernel().Sigma(), 1.33f);
  EXPECT_EQ(TSinshKernel().Coeff(), 0.5f);
  EXPECT_EQ(TSinshKernel().Width(), 3.0f);
  EXPECT_EQ(THermiteKernel().Bias(), 0.0f);
  EXPECT_EQ(THermiteKernel().Tension(), 0.0f);
  // Each interpolating window is 1 at 0 and the windowed sincs vanish at Width.
  for (const char* name : {"TGaussianKernel", "TBlackmanKernel", "THannKernel", "THammingKernel", "TSinshKernel",
                           "TCosineKernel", "TCubicKernel", "THermiteKernel"}) {
    auto k = Create(name);
    EXPECT_EQ(k->Evaluate(0.0f), 1.0f) << name;
  }
  EXPECT_EQ(THannKernel().Evaluate(3.0f), 0.0f);
  EXPECT_NEAR(TSinshKernel().Evaluate(0.5f), float(0.5 / std::sinh(std::numbers::pi * 0.25)), 1e-6f);
}

}  // namespace
}  // namespace vorlo
