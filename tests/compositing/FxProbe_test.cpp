/*
 * Works out the expected output of several effects from plain formulas, compares it with what the
 * registry's recipes render, and times one recipe at 1920 x 1080. The expected images use the
 * library's own hash01 and noiseRow, so the pseudo-random choices match and the drawing around
 * them is what gets tested. Pixel rows run down from the top while extents are y-up, so row r has
 * its centre at maxY - r - 0.5. The timing test only prints its figures and checks nothing.
 */
#include "compositing/effects/EffectRegistry.h"
#include "compositing/effects/Filters.h"
#include <gtest/gtest.h>
#include <cmath>
using namespace morvane;
using Params = EffectRegistry::Params;
namespace {
Image gradient(int w, int h, RectF at) {
    Image im{Image::allocatePixels(h, w), at};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            im.pixels.at<cv::Vec4f>(r, c) =
                cv::Vec4f(float(c + 1) / (w + 1), float(r + 1) / (h + 1), float((c * 7 + r * 3) % 11) / 11, 1);
    return im;
}
double H(double x){ return fx::hash01(x);}
cv::Vec4f over(cv::Vec4f t, cv::Vec4f b){ return t + b*(1-t[3]); }
cv::Vec4f cl(cv::Vec4f v){ for(int i=0;i<4;++i) v[i]=std::clamp(v[i],0.f,1.f); return v;}
}
TEST(FxProbe, Glitch) {
    const RectF E{3, 5, 61, 47};
    const Image in = gradient(61, 47, E);
    const int w=61,h=47;
    int found=0;
    for (int k = 0; k < 400 && found < 40; ++k) {
        double I = 0.3 + 0.7*H(k*3.3), R = 12;
        const double seed = k*127.1;
        if (!(H(seed+311.7) < 0.2+0.6*I)) continue;
        ++found;
        // Three tenths into the slot, so rounding cannot tip it into a neighbour: k = 6 gives
        // 0.525 s, and 0.525 * 12 = 6.3 falls back to 6.
        double t = (k+0.3)/R;
        Params p{{"_sec",t},{"_w",64},{"_h",56},{"intensity",I}};
        EffectRegistry reg; Image out = reg.apply("Glitch")(in,p);
        double shift=24*I, rs=shift*2*(H(seed+623.4)-0.5), bs=shift*2*(H(seed+935.1)-0.5);
        auto samp=[&](const cv::Mat& m,int r,double u)->cv::Vec4f{ // u in pixel index coords (centre at c)
            // Linear interpolation in which neighbours outside the row count as transparent: u =
            // 2.25 takes 0.75 of pixel 2 and 0.25 of pixel 3.
            int a=int(std::floor(u)); double f=u-a; cv::Vec4f v(0,0,0,0);
            if(a>=0&&a<w) v+=m.at<cv::Vec4f>(r,a)*float(1-f);
            if(a+1>=0&&a+1<w) v+=m.at<cv::Vec4f>(r,a+1)*float(f);
            return v;};
        cv::Mat C(h,w,CV_32FC4);
        for(int r=0;r<h;++r) for(int c=0;c<w;++c){
            cv::Vec4f red=samp(in.pixels,r,c-rs), blue=samp(in.pixels,r,c-bs), g=in.pixels.at<cv::Vec4f>(r,c);
            // Alpha stays in all three layers, so their sum can exceed 1 and is clamped after each
            // addition.
            red[1]=red[2]=0; blue[0]=blue[1]=0; g[0]=g[2]=0;
            C.at<cv::Vec4f>(r,c)=cl(cl(red+g)+blue);
        }
        // A hash of 0.5 gives int(1.495) = 1 and, with the loop's <=, two bands.
        int n=int(H(seed+1246.8)*2.99);
        for(int i=0;i<=n;++i){
            double bandH=E.h*(0.02+0.08*H(seed+(i+5)*311.7));
            double y=E.minY()+H(seed+(i+9)*311.7)*(E.h-bandH);
            double dx=shift*6*(H(seed+(i+13)*311.7)-0.5);
            // Each band moves the result of the bands before it. The copy is needed because
            // sampling from the row being written would feed shifted pixels back in.
            cv::Mat prev=C.clone();
            for(int r=0;r<h;++r){ double yc=E.maxY()-r-0.5; if(!(yc>=y && yc<y+bandH)) continue;
              for(int c=0;c<w;++c) C.at<cv::Vec4f>(r,c)=over(samp(prev,r,c-dx),prev.at<cv::Vec4f>(r,c)); }
        }
        ASSERT_EQ(out.extent,E);
        double worst=0;
        for(int r=0;r<h;++r) for(int c=0;c<w;++c) for(int q=0;q<4;++q) worst=std::max(worst,double(std::abs(out.pixels.at<cv::Vec4f>(r,c)[q]-C.at<cv::Vec4f>(r,c)[q])));
        EXPECT_LT(worst,1e-4) << k;
    }
}
TEST(FxProbe, VhsGrain) {
    const RectF E{-7, 3, 70, 40};
    const Image in = gradient(70, 40, E);
    EffectRegistry reg;
    for (double t : {0.0, 0.37, 1.9, 3.3}) for (double I : {0.7, 1.0, 0.25}) {
        Params p{{"_sec",t},{"intensity",I},{"_w",64},{"_h",36}};
        Image v = reg.apply("VHS")(in,p), g = reg.apply("Film Grain")(in,p);
        double s=1-0.35*I, k=1+0.05*I;
        // The VHS noise jumps 30 times a second: t = 0.37 gives step 11, and 11 * 97 = 1067 wraps
        // to 43. Film Grain steps 24 times a second with offsets of its own.
        long long k30=(long long)std::floor(30*t); long long ndx=(long long)std::fmod(k30*97.0,512), ndy=(long long)std::fmod(k30*53.0,512);
        long long k24=(long long)std::floor(24*t); long long gdx=(long long)std::fmod(131.0*k24,512), gdy=(long long)std::fmod(71.0*k24,512);
        // The bar sinks from top to bottom once every 4 seconds: for this extent it is 2 high,
        // with its lower edge at 41 for t = 0 and at 22.95 for t = 1.9.
        double barH=0.05*E.h, b0=E.maxY()-barH-(0.25*t-std::floor(0.25*t))*(E.h-barH);
        double R=0.5*std::hypot(E.w,E.h);
        double worstV=0, worstG=0;
        for(int r=0;r<40;++r) for(int c=0;c<70;++c){
            double X=E.x+c+0.5, Y=E.maxY()-r-0.5;
            cv::Vec4f px=in.pixels.at<cv::Vec4f>(r,c);
            double L=0.2125*px[0]+0.7154*px[1]+0.0721*px[2];
            cv::Vec4f V; for(int q=0;q<3;++q) V[q]=float(k*(L+s*(px[q]-L)-0.5)+0.5); V[3]=1;
            double sA=0.2*I*(0.5+0.5*std::cos(M_PI*(Y-150)/2));
            V=over(cv::Vec4f(0,0,0,float(sA)),V);
            // The mask wraps negative columns too: x = -7 less an offset of 43 is -50, which
            // becomes 462. Each noise pixel takes four floats.
            const float* n=fx::noiseRow((long long)std::floor(Y)-ndy)+4*(((long long)std::floor(X)-ndx)&511);
            double na=n[3]*0.06*I, gl=(0.2125*n[0]+0.7154*n[1]+0.0721*n[2])*na;
            V=over(cv::Vec4f(float(gl),float(gl),float(gl),float(na)),V);
            // The share of the pixel's height under the bar: a lower edge at 22.95 covers 0.05 of
            // the pixel centred at 22.5.
            double cov=std::clamp(std::min(Y+0.5,b0+barH)-std::max(Y-0.5,b0),0.0,1.0);
            V=over(cv::Vec4f(1,1,1,1)*float(0.05*I*cov),V);
            // The darkening comes last, so it also dims the noise and the bar, and it leaves alpha
            // alone. At I = 1 the extent's corners keep about 0.61 of their colour.
            double d2=(std::pow(X-E.midX(),2)+std::pow(Y-E.midY(),2))/(R*R*1.6*1.6); double c2=1/(1+d2);
            double f=std::max(0.0,1-0.8*I*(1-c2*c2)); for(int q=0;q<3;++q) V[q]*=float(f);
            for(int q=0;q<4;++q){ double dd=std::abs(V[q]-v.pixels.at<cv::Vec4f>(r,c)[q]); if(dd>worstV && t==0 && I==1.0) printf("r%d c%d q%d ref %f got %f Y %f\n",r,c,q,V[q],v.pixels.at<cv::Vec4f>(r,c)[q],Y); worstV=std::max(worstV,dd);}
            const float* m=fx::noiseRow((long long)std::floor(Y)-gdy)+4*(((long long)std::floor(X)-gdx)&511);
            double a=m[3]*0.14*I, grey=((0.2125*m[0]+0.7154*m[1]+0.0721*m[2])-0.5)*2+0.5;
            cv::Vec4f G=over(cv::Vec4f(float(grey*a),float(grey*a),float(grey*a),float(a)),px);
            for(int q=0;q<4;++q) worstG=std::max(worstG,double(std::abs(G[q]-g.pixels.at<cv::Vec4f>(r,c)[q])));
        }
        EXPECT_LT(worstV,1e-4)<<t<<" "<<I; EXPECT_LT(worstG,1e-4)<<t<<" "<<I;
    }
}
TEST(FxProbe, Motions) {
    const Image in = gradient(20, 12, RectF{5, 7, 20, 12});
    const double W = 64, Hh = 36, cx = 32, cy = 18;
    auto cen = [&](double a, double sx, double sy) {
        return AffineMap::translation(-cx, -cy).then(AffineMap::scaling(sx, sy)).then(AffineMap::rotation(a)).then(AffineMap::translation(cx, cy));
    };
    EffectRegistry reg;
    // Extents are compared exactly, so this clipping area, one extra canvas on each side, has to
    // agree with the one the recipes use.
    const RectF keep{-W, -Hh, 3 * W, 3 * Hh};
    auto check = [&](const char* type, Params p, AffineMap m) {
        p["_w"] = W; p["_h"] = Hh;
        Image out = reg.apply(type)(in, p);
        Image ref = m.isIdentity() ? in : in.transformed(m, keep);
        ASSERT_EQ(out.extent, ref.extent) << type << " " << p["_sec"];
        cv::Mat d; cv::absdiff(out.pixels, ref.pixels, d); double mx; cv::minMaxLoc(d.reshape(1), nullptr, &mx);
        EXPECT_LT(mx, 1e-5) << type << " " << p["_sec"];
    };
    for (double t : {0.0, 0.07, 0.21, 0.33, 0.5, 0.8, 1.05, 1.3, 1.59, 2.0}) {
        double s = 1 + 0.08 * std::sin(t * 2 * M_PI * 2);
        check("Pulse", {{"_sec", t}}, cen(0, s, s));
        check("Pulse", {{"_sec", t}, {"amount", 0.3}, {"frequency", 0.7}}, cen(0, 1 + 0.3 * std::sin(t * 2 * M_PI * 0.7), 1 + 0.3 * std::sin(t * 2 * M_PI * 0.7)));
        check("Wobble", {{"_sec", t}}, cen(4 * std::sin(t * 2 * M_PI * 1.5) * M_PI / 180, 1, 1));
        check("Wobble", {{"_sec", t}, {"angle", 15}, {"frequency", 3}}, cen(15 * std::sin(t * 2 * M_PI * 3) * M_PI / 180, 1, 1));
        // spin jitter
        {
            double D = 1, J = 0.6, A = 16; AffineMap m;
            // Halfway through the spin the angle is 0.875 of a full turn and the scale peaks at
            // 1.45.
            if (t < D) { double u = t / D; double s2 = 1 + 0.45 * std::sin(M_PI * u); m = cen(2 * M_PI * (1 - std::pow(1 - u, 3)), s2, s2); }
            else if (t < D + J) { double k = std::floor((t - D) * 14), seed = k * 127.1, mm = 1 - (t - D) / J;
                // The offsets are redrawn 14 times a second while mm fades steadily: at t = 1.3, k
                // is 4 and mm is 0.5, so the amplitude is down from 16 to 8.
                m = cen(0.05 * mm * (2 * H(seed + 935.1) - 1), 1, 1).then(AffineMap::translation(A * mm * (2 * H(seed + 311.7) - 1), A * mm * (2 * H(seed + 623.4) - 1))); }
            check("Spin Jitter", {{"_sec", t}}, m);
        }
        double P = 1 - std::pow(1 - std::min(t / 0.6, 1.0), 3);
        check("Zoom In", {{"_sec", t}}, cen(0, 0.2 + 0.8 * P, 0.2 + 0.8 * P));
        check("Spin In", {{"_sec", t}}, cen((1 - P) * M_PI, 0.3 + 0.7 * P, 0.3 + 0.7 * P));
        // The cosine passes through 0 in mid-flip; keeping its size at 0.02 or more stops the map
        // from collapsing to zero width.
        double x = std::cos((1 - P) * M_PI); if (std::abs(x) < 0.02) x = x < 0 ? -0.02 : 0.02;
        check("Flip In", {{"_sec", t}}, cen(0, x, 1));
        check("Slide Left", {{"_sec", t}}, AffineMap::translation((1 - P) * W, 0));
        double phi = t * 2 * M_PI * 8;
        check("Shake", {{"_sec", t}}, AffineMap::translation(12 * (0.6 * std::sin(phi) + 0.4 * std::sin(1.7 * phi + 1.3)), 12 * (0.6 * std::cos(0.9 * phi + 0.7) + 0.4 * std::sin(2.3 * phi + 2.1))));
    }
}
#include <chrono>
TEST(FxProbe, Time) {
    // FXT must hold an exact catalogue name, because apply returns null for others and the result
    // is called directly.
    const char* which = getenv("FXT") ? getenv("FXT") : "Zoom Blur";
    cv::Mat m(1080, 1920, CV_32FC4); cv::randu(m, 0, 1);
    std::vector<cv::Mat> pl; cv::split(m, pl); pl[3].setTo(1); cv::merge(pl, m);
    Image in{m, RectF{0,0,1920,1080}};
    EffectRegistry reg; Params p = EffectRegistry::defaultParams(which);
    p["_sec"]=0.125; p["_w"]=1920; p["_h"]=1080;
    std::vector<double> ts;
    for (int i=0;i<40;++i){ auto a=std::chrono::steady_clock::now(); Image o=reg.apply(which)(in,p); auto b=std::chrono::steady_clock::now(); ts.push_back(std::chrono::duration<double,std::milli>(b-a).count()); }
    std::sort(ts.begin(),ts.end()); printf("%s median %.2f min %.2f\n", which, ts[20], ts[0]);
}
