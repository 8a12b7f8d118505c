// The pack art of the game's products, by product id. Products without a row have no picture.
import commissionAdmiral from "../assets/art/quenthara-commission-admiral.png";
import honorsTour from "../assets/art/quenthara-honors-tour.png";
import marks500 from "../assets/art/quenthara-marks-500.png";
import marks1100 from "../assets/art/quenthara-marks-1100.png";
import marks2400 from "../assets/art/quenthara-marks-2400.png";
import marks6500 from "../assets/art/quenthara-marks-6500.png";
import marks14000 from "../assets/art/quenthara-marks-14000.png";
import { ownValue } from "../shared/lookup";

const PRODUCT_ART: Readonly<Record<string, string>> = {
  "quenthara.commission_admiral": commissionAdmiral,
  "quenthara.honors_tour": honorsTour,
  "quenthara.marks_500": marks500,
  "quenthara.marks_1100": marks1100,
  "quenthara.marks_2400": marks2400,
  "quenthara.marks_6500": marks6500,
  "quenthara.marks_14000": marks14000,
};

export function productArt(productId: string): string | undefined {
  return ownValue(PRODUCT_ART, productId);
}
