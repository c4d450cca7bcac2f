// Reconstruction kernels for resampling: a kernel gives the weight of a source
// pixel at distance x from a sample position. Values are 32-bit floats; each
// expression is evaluated in extended precision with its constants as exact
// fractions and rounded to a float only at the points where a float is stored,
// so that the integer weights derived from them are reproducible to the bit.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vorlo {

class TCustomKernel {
 public:
  TCustomKernel() = default;
  // A copy takes the published properties, not the owner's change handler.
  TCustomKernel(const TCustomKernel&) {}
  TCustomKernel& operator=(const TCustomKernel&) = delete;
  virtual ~TCustomKernel() = default;

  virtual std::string_view ClassName() const = 0;
  // Whether the kernel itself overshoots (negative lobes). The stretch limits
  // every kernel's channels to 0..255 anyway: rounded weights corrected on a
  // strong shrink can overshoot too.
  virtual bool NeedsClamping() const { return false; }
  // The kernel's value at distance x.
  virtual float Evaluate(float x) const = 0;
  // Half-width beyond which the stretch asks for no values.
  virtual float SupportRadius() const = 0;
  // A kernel of the same class with the same published properties.
  virtual std::unique_ptr<TCustomKernel> Clone() const = 0;

  // Called when a published property changes (set by the owning resampler).
  std::function<void()> OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange();
  }
};

#define VORLO_KERNEL_CLASS(Name)                                \
  std::string_view ClassName() const override { return #Name; } \
  std::unique_ptr<TCustomKernel> Clone() const override { return std::make_unique<Name>(*this); }

// 1 on [-0.5, 0.5], 0 elsewhere. Reports a support radius of 1.
class TBoxKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(TBoxKernel)
  float Evaluate(float x) const override;
  float SupportRadius() const override { return 1.0f; }
};

// The triangle 1 - |x| on (-1, 1).
class TLinearKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(TLinearKernel)
  float Evaluate(float x) const override;
  float SupportRadius() const override { return 1.0f; }
};

// (cos(pi x) + 1) / 2 on (-1, 1).
class TCosineKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(TCosineKernel)
  float Evaluate(float x) const override;
  float SupportRadius() const override { return 1.0f; }
};

// The cubic B-spline.
class TSplineKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(TSplineKernel)
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float SupportRadius() const override { return 2.0f; }
};

// The cubic convolution kernel with the free parameter Coeff.
class TCubicKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(TCubicKernel)
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float SupportRadius() const override { return 2.0f; }
  float Coeff() const { return FCoeff; }
  void SetCoeff(float v);

 private:
  float FCoeff = -0.5f;
};

// The Mitchell-Netravali cubic with B = C = 1/3.
class TMitchellKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(TMitchellKernel)
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float SupportRadius() const override { return 2.0f; }
};

// The Hermite spline with tension and bias: the weight of a sample point in the
// curve through its neighbours, by the integer part of x (not symmetric unless
// Bias is 0).
class THermiteKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(THermiteKernel)
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float SupportRadius() const override { return 2.0f; }
  float Bias() const { return FBias; }
  void SetBias(float v);
  float Tension() const { return FTension; }
  void SetTension(float v);

 private:
  float FBias = 0.0f;
  float FTension = 0.0f;
};

// sin(pi y) / (pi y) with the product pi y stored as a float; 1 at 0.
float Sinc(float y);

// sinc(x) times a window that is 0 from Width on.
class TWindowedSincKernel : public TCustomKernel {
 public:
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float SupportRadius() const override { return FWidth; }
  virtual float WindowFactor(float x) const = 0;
  float Width() const { return FWidth; }
  // Stores the smaller of v and 4.
  void SetWidth(float v);

 protected:
  float FWidth = 3.0f;
};

// Window sinc(x / Width).
class TLanczosKernel : public TWindowedSincKernel {
 public:
  VORLO_KERNEL_CLASS(TLanczosKernel)
  float WindowFactor(float x) const override;
};

// Window 2 ^ (-x^2 / Sigma).
class TGaussianKernel : public TWindowedSincKernel {
 public:
  VORLO_KERNEL_CLASS(TGaussianKernel)
  float WindowFactor(float x) const override;
  float Sigma() const { return FSigma; }
  void SetSigma(float v);

 private:
  float FSigma = 1.33f;
};

// Window 0.42 + 0.5 cos(pi x / Width) + 0.08 cos(2 pi x / Width).
class TBlackmanKernel : public TWindowedSincKernel {
 public:
  VORLO_KERNEL_CLASS(TBlackmanKernel)
  float WindowFactor(float x) const override;
};

// Window 0.5 + 0.5 cos(pi x / Width).
class THannKernel : public TWindowedSincKernel {
 public:
  VORLO_KERNEL_CLASS(THannKernel)
  float WindowFactor(float x) const override;
};

// Window 0.54 + 0.46 cos(pi x / Width).
class THammingKernel : public TWindowedSincKernel {
 public:
  VORLO_KERNEL_CLASS(THammingKernel)
  float WindowFactor(float x) const override;
};

// sin(pi x) Coeff / sinh(pi x Coeff); 1 at 0.
class TSinshKernel : public TCustomKernel {
 public:
  VORLO_KERNEL_CLASS(TSinshKernel)
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float SupportRadius() const override { return FWidth; }
  float Width() const { return FWidth; }
  void SetWidth(float v);
  float Coeff() const { return FCoeff; }
  void SetCoeff(float v);

 private:
  float FWidth = 3.0f;
  float FCoeff = 0.5f;
};

#undef VORLO_KERNEL_CLASS

// The registry of kernel classes, by class name.
using TKernelFactory = std::unique_ptr<TCustomKernel> (*)();
struct TKernelClass {
  std::string_view Name;
  TKernelFactory Create;
};
// The registered classes in registration order.
const std::vector<TKernelClass>& KernelClasses();
// The factory of a registered class, or nullptr.
TKernelFactory FindKernelClass(std::string_view name);

}  // namespace vorlo
